// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FileEntry } from "../client/types";
import { carriesEntries, DRAG_TYPE, droppedEntries, parseDragPayload } from "./drag";

describe("parseDragPayload", () => {
  it.each([
    ["JSON text", '{"from":"remote","paths":["/a","/b"]}', { from: "remote", paths: ["/a", "/b"] }],
    ["an object", { from: "local", paths: [] }, { from: "local", paths: [] }],
    ["broken JSON", "{from", null],
    ["an unknown side", { from: "elsewhere", paths: [] }, null],
    ["paths not a list", { from: "local", paths: "/a" }, null],
    ["a path that is not text", { from: "local", paths: ["/a", 3] }, null],
    ["null", null, null],
  ])("%s", (_, raw, expected) => {
    expect(parseDragPayload(raw)).toEqual(expected);
  });
});

describe("carriesEntries", () => {
  it.each([
    [[DRAG_TYPE], true],
    [["text/plain", DRAG_TYPE], true],
    [["Files"], false],
    [[], false],
    [undefined, false],
  ])("%j -> %s", (types, expected) => {
    expect(carriesEntries(types)).toBe(expected);
  });
});

describe("droppedEntries", () => {
  it("keeps the source pane's order and leaves out paths no longer listed", () => {
    const e = (path: string): FileEntry => ({ name: path.slice(1), path, kind: "file", size: 0, modified: null });
    const listed = [e("/a"), e("/b"), e("/c")];
    const got = droppedEntries({ from: "local", paths: ["/c", "/a", "/gone"] }, listed);
    expect(got.map((x) => x.path)).toEqual(["/a", "/c"]);
  });
});
