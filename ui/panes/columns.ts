import type { FileEntry, Side } from "../client/types";
import { isPlainObject } from "../shell/storage";

export type ColumnId = "name" | "size" | "type" | "modified";

export interface Column {
  id: ColumnId;
  label: string;
  /** Default width in px; null for the flexible Name column. */
  width: number | null;
  hiddenByDefault: boolean;
  /** Cell style class. */
  cls: "" | "num" | "muted" | "date";
}

/** In display order. */
export const COLUMNS: readonly Column[] = [
  { id: "name", label: "Name", width: null, hiddenByDefault: false, cls: "" },
  { id: "size", label: "Size", width: 90, hiddenByDefault: false, cls: "num" },
  { id: "type", label: "Type", width: 110, hiddenByDefault: true, cls: "muted" },
  { id: "modified", label: "Modified", width: 150, hiddenByDefault: false, cls: "date" },
];

export const NAME_MIN = 120;
export const WIDTH_MIN = 50;
export const WIDTH_MAX = 600;
export const COLUMN_GAP = 10;
/** 10 px left padding + 28 px right padding (room for the menu button). */
export const ROW_PADDING = 38;

export interface ColumnSettings {
  widths: Partial<Record<ColumnId, number>>;
  hidden: ColumnId[];
}

export const columnsKey = (side: Side) => `vintrel.columns.${side}`;

const isColumnId = (v: unknown): v is ColumnId => COLUMNS.some((c) => c.id === v);

export function defaultColumnSettings(): ColumnSettings {
  return { widths: {}, hidden: COLUMNS.filter((c) => c.hiddenByDefault).map((c) => c.id) };
}

/** A stored width kept between 50 and 600 px, whole. */
export function clampWidth(w: number): number {
  return Math.round(Math.min(Math.max(w, WIDTH_MIN), WIDTH_MAX));
}

/** Stored settings, repaired field by field; anything unreadable gives the defaults. */
export function parseColumnSettings(raw: unknown): ColumnSettings {
  const out = defaultColumnSettings();
  if (!isPlainObject(raw)) return out;
  if (isPlainObject(raw.widths)) {
    for (const [id, w] of Object.entries(raw.widths)) {
      // Name is flexible and has no width of its own.
      if (isColumnId(id) && id !== "name" && typeof w === "number" && Number.isFinite(w))
        out.widths[id] = clampWidth(w);
    }
  }
  if (Array.isArray(raw.hidden)) {
    out.hidden = COLUMNS.filter((c) => c.id !== "name" && (raw.hidden as unknown[]).includes(c.id)).map((c) => c.id);
  }
  return out;
}

export function visibleColumns(s: ColumnSettings): Column[] {
  return COLUMNS.filter((c) => !s.hidden.includes(c.id));
}

export function columnWidth(s: ColumnSettings, id: ColumnId): number {
  const col = COLUMNS.find((c) => c.id === id);
  return s.widths[id] ?? col?.width ?? NAME_MIN;
}

/** CSS grid tracks of every row. */
export function rowTemplate(s: ColumnSettings): string {
  return visibleColumns(s)
    .map((c) => (c.id === "name" ? `minmax(${NAME_MIN}px, 1fr)` : `${columnWidth(s, c.id)}px`))
    .join(" ");
}

/** Narrowest a row may get before the list scrolls sideways. */
export function minRowWidth(s: ColumnSettings): number {
  const cols = visibleColumns(s);
  const widths = cols.reduce((sum, c) => sum + (c.id === "name" ? NAME_MIN : columnWidth(s, c.id)), 0);
  return widths + COLUMN_GAP * Math.max(0, cols.length - 1) + ROW_PADDING;
}

/** "Folder", "Link", "<EXT> file" or "File". A leading or trailing dot is no extension. */
export function typeText(entry: Pick<FileEntry, "name" | "kind">): string {
  if (entry.kind === "dir") return "Folder";
  if (entry.kind === "link") return "Link";
  const dot = entry.name.lastIndexOf(".");
  if (dot > 0 && dot < entry.name.length - 1) return `${entry.name.slice(dot + 1).toUpperCase()} file`;
  return "File";
}

/** The order a pane lists its entries in; folders always come first. */
export interface SortKey {
  column: ColumnId;
  descending: boolean;
}

export const sortStorageKey = (side: Side) => `vintrel.sort.${side}`;

export const DEFAULT_SORT: SortKey = { column: "name", descending: false };

/** A stored sort key, or the default for anything unreadable. */
export function parseSort(raw: unknown): SortKey {
  if (!isPlainObject(raw) || !isColumnId(raw.column)) return DEFAULT_SORT;
  return { column: raw.column, descending: raw.descending === true };
}

/** A click on a column's head: sort by it, or reverse it when it is already the key. */
export function nextSort(cur: SortKey, column: ColumnId): SortKey {
  return cur.column === column ? { column, descending: !cur.descending } : { column, descending: false };
}

const byName = (a: FileEntry, b: FileEntry) => {
  const x = a.name.toLowerCase();
  const y = b.name.toLowerCase();
  return x < y ? -1 : x > y ? 1 : 0;
};

const KEYS: Record<ColumnId, (a: FileEntry, b: FileEntry) => number> = {
  name: () => 0,
  size: (a, b) => a.size - b.size,
  type: (a, b) => typeText(a).localeCompare(typeText(b)),
  // An entry without a time sorts as the oldest.
  modified: (a, b) => (a.modified ?? -Infinity) - (b.modified ?? -Infinity) || 0,
};

/** `entries` in the order of `sort`, folders first whichever way; ties go by name. */
export function sortEntries(entries: readonly FileEntry[], sort: SortKey): FileEntry[] {
  const dir = sort.descending ? -1 : 1;
  const key = KEYS[sort.column];
  return [...entries].sort((a, b) => {
    const folders = Number(b.kind === "dir") - Number(a.kind === "dir");
    if (folders !== 0) return folders;
    return dir * (key(a, b) || byName(a, b));
  });
}
