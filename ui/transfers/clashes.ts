// Which queued entries would overwrite something in the receiving folder, and
// how the overwrite question names them.

import { exactName } from "../client/format";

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
