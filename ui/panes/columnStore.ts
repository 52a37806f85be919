import { createSignal, type Accessor } from "solid-js";
import type { Side } from "../client/types";
import { readStoredJson, writeStored } from "../shell/storage";
import {
  clampWidth,
  columnsKey,
  defaultColumnSettings,
  parseColumnSettings,
  type ColumnId,
  type ColumnSettings,
} from "./columns";

export interface ColumnStore {
  settings: Accessor<ColumnSettings>;
  /** During a drag: clamped and rounded, not stored. */
  setWidth(id: ColumnId, width: number): void;
  /** Stores the current settings. */
  commit(): void;
  /** Back to the default width, stored. */
  resetWidth(id: ColumnId): void;
  /** Hides a visible column or shows a hidden one, stored; Name never changes. */
  toggle(id: ColumnId): void;
  /** Back to the defaults, stored. */
  reset(): void;
}

/** One pane's column settings, read once when the pane is made. */
export function createColumnStore(side: Side): ColumnStore {
  const key = columnsKey(side);
  const [settings, setSettings] = createSignal<ColumnSettings>(parseColumnSettings(readStoredJson(key)));
  const commit = () => writeStored(key, JSON.stringify(settings()));
  const update = (next: ColumnSettings, store: boolean) => {
    setSettings(next);
    if (store) commit();
  };
  return {
    settings,
    setWidth: (id, w) => update({ ...settings(), widths: { ...settings().widths, [id]: clampWidth(w) } }, false),
    commit,
    resetWidth(id) {
      const widths = { ...settings().widths };
      delete widths[id];
      update({ ...settings(), widths }, true);
    },
    toggle(id) {
      if (id === "name") return;
      const s = settings();
      const hidden = s.hidden.includes(id) ? s.hidden.filter((h) => h !== id) : [...s.hidden, id];
      update({ ...s, hidden }, true);
    },
    reset: () => update(defaultColumnSettings(), true),
  };
}
