import type { FileEntry, Side } from "../client/types";
import { isPlainObject } from "../shell/storage";

/** Drag data type of entries dragged between the panes; nothing outside the window carries it. */
export const DRAG_TYPE = "application/x-vintrel-entries";

export interface DragPayload {
  from: Side;
  paths: string[];
}

/** Reads a payload from its JSON text or object form; anything malformed is null. */
export function parseDragPayload(raw: unknown): DragPayload | null {
  let v = raw;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return null;
    }
  }
  if (!isPlainObject(v)) return null;
  if (v.from !== "local" && v.from !== "remote") return null;
  if (!Array.isArray(v.paths) || !v.paths.every((p) => typeof p === "string")) return null;
  return { from: v.from, paths: v.paths as string[] };
}

/** Whether a drag carries our entries (files from outside the window do not). */
export function carriesEntries(types: readonly string[] | DOMStringList | null | undefined): boolean {
  if (!types) return false;
  return Array.from(types as ArrayLike<string>).includes(DRAG_TYPE);
}

/** The source pane's entries a drop carried, in the pane's order; paths no longer listed are left out. */
export function droppedEntries(payload: DragPayload, listed: readonly FileEntry[]): FileEntry[] {
  const wanted = new Set(payload.paths);
  return listed.filter((e) => wanted.has(e.path));
}
