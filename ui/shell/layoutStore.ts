import { createSignal, type Accessor } from "solid-js";
import { DEFAULT_LAYOUT, LAYOUT_KEY, parseLayout, type Layout } from "./layout";
import { readStoredJson, writeStored } from "./storage";

export interface LayoutStore {
  /** The current values, observed by the views. */
  layout: Accessor<Layout>;
  /** The current values, without tracking. */
  get(): Layout;
  /**
   * The values last stored (or read at start): what the user chose, which a
   * small window may have clamped and a larger one gives back.
   */
  wanted(): Layout;
  /** Merges `fields`; writes the storage only when `store` is true. */
  set(fields: Partial<Layout>, store: boolean): void;
  /** Writes the current values. */
  save(): void;
  /** Puts one field back to its default, unclamped, and stores. */
  reset(field: keyof Layout): void;
}

/** Reads the stored layout once; later writes happen once per gesture. */
export function createLayoutStore(): LayoutStore {
  const [layout, setLayout] = createSignal<Layout>(parseLayout(readStoredJson(LAYOUT_KEY)));
  let current = layout();
  let wanted = current;
  const save = () => {
    wanted = current;
    writeStored(LAYOUT_KEY, JSON.stringify(current));
  };
  const set = (fields: Partial<Layout>, store: boolean) => {
    current = { ...current, ...fields };
    setLayout(current);
    if (store) save();
  };
  return {
    layout,
    get: () => current,
    wanted: () => wanted,
    set,
    save,
    reset: (field) => set({ [field]: DEFAULT_LAYOUT[field] }, true),
  };
}
