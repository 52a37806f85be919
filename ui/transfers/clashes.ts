// Which queued entries would overwrite something in the receiving folder, and
// how the overwrite question names them.

import { exactName, sizeText } from "../client/format";
import type { FileEntry } from "../client/types";

interface Named {
  name: string;
  rawName?: string | null;
}

/**
 * Entries whose name equals (exactly, byte for byte) the name of an entry
 * already there. Two names that only show alike do not clash.
 */
export function findClashes<E extends Named>(entries: readonly E[], existing: readonly Named[]): E[] {
  const there = new Set(existing.map(exactName));
  return entries.filter((e) => there.has(exactName(e)));
}

/** How many names the question lists before it cuts the list with "…". */
const SHOWN = 5;

/** The body of "Overwrite existing items?". */
export function overwriteBody(names: readonly string[]): string {
  const shown = names.slice(0, SHOWN).join(", ") + (names.length > SHOWN ? "…" : "");
  return `${names.length} item(s) already exist in the destination and will be overwritten: ${shown}`;
}

/**
 * A name like `name` that is not in `taken`: "report (1).txt", "report (2).txt"…
 * The number goes before a file's extension; folders and names that start
 * with their only dot (".profile") get it at the end.
 */
export function freeName(name: string, taken: ReadonlySet<string>, isDir = false): string {
  const dot = isDir ? -1 : name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  for (let n = 1; ; n++) {
    const candidate = `${stem} (${n})${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/** Whether `source` is known to be newer than `target`; an unknown time is never newer. */
export function isNewer(source: { modified: number | null }, target: { modified: number | null }): boolean {
  return source.modified !== null && target.modified !== null && source.modified > target.modified;
}

/** A listed size exactly (sizes above 2^53 - 1 come as text), or null when unknown. */
function exactSize(e: Pick<FileEntry, "size" | "sizeText">): bigint | null {
  if (e.sizeText != null && /^\d+$/.test(e.sizeText)) return BigInt(e.sizeText);
  return Number.isSafeInteger(e.size) && e.size >= 0 ? BigInt(e.size) : null;
}

/**
 * What Resume would do with `source` over `target`, or null when it cannot:
 * only a file onto a non-empty file known to be shorter is continued.
 */
export function resumeHint(
  source: Pick<FileEntry, "kind" | "size" | "sizeText">,
  target: Pick<FileEntry, "kind" | "size" | "sizeText">,
): string | null {
  if (source.kind !== "file" || target.kind !== "file") return null;
  const [have, want] = [exactSize(target), exactSize(source)];
  if (have === null || want === null || have === 0n || have >= want) return null;
  return `continue the existing ${sizeText(target.size)} of ${sizeText(source.size)}`;
}
