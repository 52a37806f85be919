// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FileEntry } from "../client/types";
import {
  DEFAULT_SORT,
  minRowWidth,
  nextSort,
  parseColumnSettings,
  parseSort,
  rowTemplate,
  sortEntries,
  typeText,
  visibleColumns,
  type SortKey,
} from "./columns";

describe("parseColumnSettings", () => {
  const defaults = { widths: {}, hidden: ["type"] };
  it.each([
    ["nothing stored", undefined, defaults],
    ["a list", [1, 2], defaults],
    ["a text", "x", defaults],
    [
      "widths clamped and rounded",
      { widths: { size: 20, modified: 900, type: 99.6 } },
      { widths: { size: 50, modified: 600, type: 100 }, hidden: ["type"] },
    ],
    ["unknown column and text widths dropped", { widths: { owner: 80, size: "90", modified: null } }, defaults],
    ["name never gets a width", { widths: { name: 300 } }, defaults],
    ["widths not an object", { widths: [90] }, defaults],
    [
      "hidden filtered to known ids other than name",
      { hidden: ["name", "size", "owner", 3] },
      { widths: {}, hidden: ["size"] },
    ],
    ["hidden empty shows everything", { hidden: [] }, { widths: {}, hidden: [] }],
    ["hidden not a list keeps the default", { hidden: "size" }, defaults],
  ])("%s", (_, raw, expected) => {
    expect(parseColumnSettings(raw)).toEqual(expected);
  });
});

describe("row layout", () => {
  it("is 538 px at least with every column visible at its default", () => {
    const all = { widths: {}, hidden: [] };
    expect(minRowWidth(all)).toBe(538);
    expect(rowTemplate(all)).toBe("minmax(120px, 1fr) 90px 110px 150px");
  });

  it("uses stored widths and leaves hidden columns out", () => {
    const s = { widths: { modified: 200 }, hidden: ["size" as const, "type" as const] };
    expect(visibleColumns(s).map((c) => c.id)).toEqual(["name", "modified"]);
    expect(rowTemplate(s)).toBe("minmax(120px, 1fr) 200px");
    expect(minRowWidth(s)).toBe(120 + 200 + 10 + 38);
  });

  it("leaves one flexible column when everything else is hidden", () => {
    const s = { widths: {}, hidden: ["size" as const, "type" as const, "modified" as const] };
    expect(rowTemplate(s)).toBe("minmax(120px, 1fr)");
    expect(minRowWidth(s)).toBe(158);
  });
});

describe("typeText", () => {
  it.each([
    ["src", "dir", "Folder"],
    ["a.txt", "dir", "Folder"],
    ["current", "link", "Link"],
    ["notes.txt", "file", "TXT file"],
    ["a.tar.gz", "file", "GZ file"],
    [".profile", "file", "File"],
    ["ends.", "file", "File"],
    ["README", "file", "File"],
    ["photo.JpEg", "file", "JPEG file"],
  ] as const)("%s (%s) is %s", (name, kind, text) => {
    expect(typeText({ name, kind })).toBe(text);
  });
});

describe("sorting", () => {
  const f = (name: string, size: number, modified: number | null, kind: FileEntry["kind"] = "file"): FileEntry => ({
    name,
    path: `/${name}`,
    kind,
    size,
    modified,
  });
  const entries = [
    f("b.txt", 30, 2),
    f("Zed", 0, 9, "dir"),
    f("a.PNG", 10, null),
    f("c.txt", 10, 1),
    f("app", 0, 1, "dir"),
  ];
  const names = (sort: SortKey) => sortEntries(entries, sort).map((e) => e.name);

  it.each([
    [{ column: "name", descending: false }, ["app", "Zed", "a.PNG", "b.txt", "c.txt"]],
    [{ column: "name", descending: true }, ["Zed", "app", "c.txt", "b.txt", "a.PNG"]],
    [{ column: "size", descending: false }, ["app", "Zed", "a.PNG", "c.txt", "b.txt"]],
    [{ column: "modified", descending: true }, ["Zed", "app", "b.txt", "c.txt", "a.PNG"]],
    [{ column: "type", descending: false }, ["app", "Zed", "a.PNG", "b.txt", "c.txt"]],
  ] as const)("%j keeps folders first: %j", (sort, want) => {
    expect(names(sort)).toEqual(want);
  });

  it("reverses on a second click and reads back what it stored", () => {
    const once = nextSort(DEFAULT_SORT, "size");
    expect(once).toEqual({ column: "size", descending: false });
    expect(nextSort(once, "size")).toEqual({ column: "size", descending: true });
    expect(parseSort(JSON.parse(JSON.stringify(nextSort(once, "size"))))).toEqual({ column: "size", descending: true });
    expect(parseSort({ column: "owner" })).toEqual(DEFAULT_SORT);
  });
});
