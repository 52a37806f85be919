import { For, onCleanup, onMount, Show } from "solid-js";
import { useApp } from "./appContext";
import type { MenuRequest } from "./menuService";
import { createDismiss, type Dismiss } from "../dialogs/dismiss";

/** The context menu of the menu service, kept inside the window and driven by keys as well. */
export function ContextMenu() {
  const app = useApp();
  const dismiss = createDismiss({ onDismiss: () => app.menu.close(), escapeAnywhere: true });
  return (
    <Show when={app.menu.current()} keyed>
      {(req) => <MenuBox req={req} dismiss={dismiss} />}
    </Show>
  );
}

function MenuBox(props: { req: MenuRequest; dismiss: Dismiss }) {
  const app = useApp();
  let box!: HTMLDivElement;
  const items = () => [...box.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
  const step = (dir: 1 | -1) => {
    const all = items();
    if (all.length === 0) return;
    const at = all.indexOf(document.activeElement as HTMLButtonElement);
    all[(at + dir + all.length) % all.length].focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const moves: Record<string, () => void> = {
      ArrowDown: () => step(1),
      ArrowUp: () => step(-1),
      Home: () => items()[0]?.focus(),
      End: () => items().at(-1)?.focus(),
      Tab: () => app.menu.close(),
    };
    const move = moves[e.key];
    if (!move) return;
    e.preventDefault();
    e.stopPropagation();
    move();
  };
  const close = () => app.menu.close();

  onMount(() => {
    // Kept inside the window: flipped to the pointer's other side where it would not fit.
    const r = box.getBoundingClientRect();
    const x = props.req.x + r.width > window.innerWidth ? Math.max(0, props.req.x - r.width) : props.req.x;
    const y = props.req.y + r.height > window.innerHeight ? Math.max(0, props.req.y - r.height) : props.req.y;
    box.style.left = `${x}px`;
    box.style.top = `${y}px`;
    box.style.visibility = "visible";
    items()[0]?.focus();
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
  });
  onCleanup(() => {
    window.removeEventListener("blur", close);
    window.removeEventListener("resize", close);
  });

  return (
    <div
      ref={(el) => {
        box = el;
        props.dismiss.surface(el);
      }}
      class="context-menu"
      role="menu"
      style={{ left: `${props.req.x}px`, top: `${props.req.y}px`, visibility: "hidden" }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      <For each={props.req.items}>
        {(item) => (
          <button
            type="button"
            role="menuitem"
            classList={{ "menu-group": item.group === true }}
            disabled={item.disabled}
            onClick={() => app.menu.choose(item)}
          >
            {item.label}
          </button>
        )}
      </For>
    </div>
  );
}
