import { createSignal, type Accessor } from "solid-js";

export interface MenuItem {
  label: string;
  run(): void;
  disabled?: boolean;
  /** Draws a line above the item. */
  group?: boolean;
}

export interface MenuRequest {
  /** Where the pointer was, in window coordinates. */
  x: number;
  y: number;
  items: MenuItem[];
}

/** The window's one context menu: open at a point, closed by a choice, Escape or a press elsewhere. */
export interface MenuService {
  current: Accessor<MenuRequest | null>;
  open(req: MenuRequest): void;
  close(): void;
  /** Closes the menu, then runs the item. */
  choose(item: MenuItem): void;
}

export function createMenuService(): MenuService {
  const [current, setCurrent] = createSignal<MenuRequest | null>(null);
  return {
    current,
    open: (req) => setCurrent(req.items.length > 0 ? req : null),
    close: () => setCurrent(null),
    choose(item) {
      if (item.disabled) return;
      setCurrent(null);
      item.run();
    },
  };
}
