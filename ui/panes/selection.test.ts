// @vitest-environment node
import { describe, expect, it } from "vitest";
import { jumpTarget, moveTarget, select, type SelectMode, type Selection } from "./selection";

const order = ["a", "b", "c", "d", "e"];
const sel = (selected: string[], anchor: string | null): Selection => ({ selected, anchor });

describe("select", () => {
  it.each<[string, Selection, string, SelectMode, Selection]>([
    ["single replaces everything", sel(["a", "b"], "a"), "c", "single", sel(["c"], "c")],
    ["toggle appends", sel(["a"], "a"), "c", "toggle", sel(["a", "c"], "c")],
    ["toggle removes and still moves the anchor", sel(["a", "c"], "a"), "c", "toggle", sel(["a"], "c")],
    ["toggle keeps the selection order", sel(["d", "a"], "a"), "b", "toggle", sel(["d", "a", "b"], "b")],
    ["range from the anchor down", sel(["b"], "b"), "d", "range", sel(["b", "c", "d"], "b")],
    ["range from the anchor up, in listing order", sel(["d"], "d"), "b", "range", sel(["b", "c", "d"], "d")],
    ["range without an anchor acts as single", sel([], null), "c", "range", sel(["c"], "c")],
    ["range with a stale anchor acts as single", sel(["x"], "x"), "c", "range", sel(["c"], "c")],
    ["range replaces an earlier toggle", sel(["a", "e"], "e"), "d", "range", sel(["d", "e"], "e")],
  ])("%s", (_, before, path, mode, after) => {
    expect(select(before, path, mode, order)).toEqual(after);
  });

  it("Shift-click after a Ctrl-click that removed a row ranges from that row", () => {
    let s = select(sel([], null), "b", "single", order);
    s = select(s, "d", "toggle", order);
    s = select(s, "d", "toggle", order);
    s = select(s, "e", "range", order);
    expect(s).toEqual(sel(["d", "e"], "d"));
  });
});

describe("moveTarget", () => {
  it.each<[string, string | null, readonly string[], "up" | "down", number | null]>([
    ["no rows", "a", [], "down", null],
    ["no anchor: first row (down)", null, order, "down", 0],
    ["no anchor: first row (up)", null, order, "up", 0],
    ["anchor gone: first row", "zz", order, "up", 0],
    ["down", "b", order, "down", 2],
    ["down on the last row stays", "e", order, "down", 4],
    ["up", "c", order, "up", 1],
    ["up on the first row stays", "a", order, "up", 0],
  ])("%s", (_, anchor, rows, dir, expected) => {
    expect(moveTarget(anchor, rows, dir)).toBe(expected);
  });

  it("Shift+ArrowDown twice after a click selects that row and the next, not three", () => {
    let s = select(sel([], null), "b", "single", order);
    for (let i = 0; i < 2; i++) {
      const to = moveTarget(s.anchor, order, "down")!;
      s = select(s, order[to], "range", order);
    }
    expect(s).toEqual(sel(["b", "c"], "b"));
  });
});

describe("keyboard movement and type-to-jump", () => {
  const order = ["a", "b", "c", "d", "e", "f"];
  it.each([
    ["c", "down", 1, 3],
    ["c", "first", 1, 0],
    ["c", "last", 1, 5],
    ["b", "pageDown", 3, 4],
    ["e", "pageDown", 3, 5],
    ["b", "pageUp", 3, 0],
    [null, "pageDown", 3, 0],
  ] as const)("from %s, %s (page %i) goes to %i", (from, dir, page, want) => {
    expect(moveTarget(from, order, dir, page)).toBe(want);
  });

  const names = ["Apple", "apricot", "banana", "Avocado", "cherry"];
  it.each([
    [-1, "a", 0],
    [0, "a", 1],
    [1, "a", 3],
    [3, "a", 0],
    [0, "ap", 0],
    [1, "apr", 1],
    [0, "b", 2],
    [1, "aa", 3],
    [0, "z", null],
  ])("at %i, typing %s goes to %s", (at, typed, want) => {
    expect(jumpTarget(names, at, typed)).toBe(want);
  });
});
