/** Selection rules of a file pane, over entry paths in listing order. */

export type SelectMode = "single" | "toggle" | "range";

export interface Selection {
  /** Selected paths, in the order they were selected. */
  selected: string[];
  /** Where the last plain or toggling selection happened. */
  anchor: string | null;
}

/**
 * Applies a click-like selection of `path`. `order` is the listing's paths
 * in order (needed only for ranges).
 */
export function select(sel: Selection, path: string, mode: SelectMode, order: readonly string[]): Selection {
  if (mode === "toggle") {
    const has = sel.selected.includes(path);
    return { selected: has ? sel.selected.filter((p) => p !== path) : [...sel.selected, path], anchor: path };
  }
  if (mode === "range" && sel.anchor !== null) {
    const a = order.indexOf(sel.anchor);
    const b = order.indexOf(path);
    if (a >= 0 && b >= 0) {
      const [lo, hi] = a <= b ? [a, b] : [b, a];
      return { selected: order.slice(lo, hi + 1), anchor: sel.anchor };
    }
  }
  return { selected: [path], anchor: path };
}

export type MoveKey = "up" | "down" | "first" | "last" | "pageUp" | "pageDown";

/**
 * The row index a movement key takes from the row `from`, or null with no
 * rows. Without that row in the listing the keys take the first row, End the
 * last. A page is `page` rows.
 */
export function moveTarget(from: string | null, order: readonly string[], dir: MoveKey, page = 1): number | null {
  if (order.length === 0) return null;
  const last = order.length - 1;
  if (dir === "first") return 0;
  if (dir === "last") return last;
  const at = from === null ? -1 : order.indexOf(from);
  if (at < 0) return 0;
  const step = { up: -1, down: 1, pageUp: -Math.max(1, page), pageDown: Math.max(1, page) }[dir];
  return Math.min(Math.max(at + step, 0), last);
}

/**
 * Type-to-jump: the first row from `at` on (wrapping) whose name starts with
 * `typed`, ignoring case; a single key starts after `at`, so pressing it
 * again (however fast) walks through the names with that letter. Null when
 * none matches.
 */
export function jumpTarget(names: readonly string[], at: number, typed: string): number | null {
  if (names.length === 0 || typed === "") return null;
  if ([...typed].every((c) => c === typed[0])) typed = typed[0];
  const want = typed.toLowerCase();
  const start = typed.length === 1 ? at + 1 : Math.max(at, 0);
  for (let i = 0; i < names.length; i++) {
    const idx = (start + i) % names.length;
    if (names[idx].toLowerCase().startsWith(want)) return idx;
  }
  return null;
}
