// @vitest-environment node
import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import type { FileEntry, Side } from "../client/types";
import { createActivityLog } from "../shell/activityLog";
import { deleteEntries, newFolder, renameEntry, type FileOpsDeps } from "./fileOps";
import { createPaneStore } from "./paneStore";

const entry = (name: string, kind: FileEntry["kind"] = "file"): FileEntry => ({
  name,
  path: `/d/${name}`,
  kind,
  size: 0,
  modified: null,
});

/** A pane on /d with three entries, a scripted dialog and a recording API. */
async function setup(side: Side, answers: { prompt?: string | null; confirm?: boolean } = {}) {
  const calls: unknown[][] = [];
  const record = (name: string, fail?: (args: unknown[]) => boolean) =>
    vi.fn(async (...args: unknown[]) => {
      calls.push([name, ...args]);
      if (fail?.(args)) throw `${name} failed`;
      return name === "localJoin" ? `${args[0]}/${args[1]}` : undefined;
    });
  const api = {
    localJoin: record("localJoin"),
    localMkdir: record("localMkdir"),
    localRename: record("localRename"),
    localDelete: record("localDelete", (a) => a[0] === "/d/b"),
    remoteMkdir: record("remoteMkdir"),
    remoteRename: record("remoteRename"),
    remoteDelete: record("remoteDelete", (a) => a[1] === "/d/b"),
  };
  let listings = 0;
  const { store, log } = createRoot(() => ({
    store: createPaneStore(side, async () => {
      listings++;
      return { path: "/d", parent: "/", entries: [entry("a"), entry("b", "dir"), entry("c")] };
    }),
    log: createActivityLog(),
  }));
  await store.load("/d");
  listings = 0;
  const asked: unknown[][] = [];
  const deps: FileOpsDeps = {
    prompt: async (...a) => (asked.push(["prompt", ...a]), answers.prompt ?? null),
    confirm: async (...a) => (asked.push(["confirm", ...a]), answers.confirm ?? false),
    logged: log.logged,
    sessionId: () => "s1",
    api: api as unknown as FileOpsDeps["api"],
  };
  return { store, log, deps, calls, asked, listings: () => listings };
}

describe("new folder", () => {
  it.each([
    [
      "local: joined by the host",
      "local" as const,
      [
        ["localJoin", "/d", "new"],
        ["localMkdir", "/d/new"],
      ],
    ],
    ["remote: joined with a slash", "remote" as const, [["remoteMkdir", "s1", "/d/new"]]],
  ])("%s, then refreshes", async (_, side, expected) => {
    const t = await setup(side, { prompt: "new" });
    await newFolder(t.deps, t.store);
    expect(t.asked).toEqual([["prompt", "New folder name", "", "Create"]]);
    expect(t.calls).toEqual(expected);
    expect(t.listings()).toBe(1);
  });

  it("does nothing when the prompt yields nothing", async () => {
    const t = await setup("local", { prompt: null });
    await newFolder(t.deps, t.store);
    expect(t.calls).toEqual([]);
    expect(t.listings()).toBe(0);
  });
});

describe("rename", () => {
  it("renames within the pane's folder and refreshes", async () => {
    const t = await setup("remote", { prompt: "z" });
    await renameEntry(t.deps, t.store, entry("a"));
    expect(t.asked).toEqual([["prompt", "Rename “a”", "a", "Rename", [0, 1]]]);
    expect(t.calls).toEqual([["remoteRename", "s1", "/d/a", "/d/z"]]);
    expect(t.listings()).toBe(1);
  });

  it.each([
    ["report.final.pdf", "file", [0, 12]],
    [".profile", "file", [0, 8]],
    ["v1.2", "dir", [0, 4]],
  ] as const)("selects %s up to its extension", async (name, kind, range) => {
    const t = await setup("local", { prompt: null });
    await renameEntry(t.deps, t.store, entry(name, kind));
    expect(t.asked[0][4]).toEqual(range);
  });

  it.each([
    ["the same name", "a"],
    ["nothing (blank or cancelled)", null],
  ])("sends nothing for %s", async (_, answer) => {
    const t = await setup("local", { prompt: answer });
    await renameEntry(t.deps, t.store, entry("a"));
    expect(t.calls).toEqual([]);
  });
});

describe("delete", () => {
  it.each([
    [
      "one entry, local",
      "local" as const,
      [entry("a")],
      "Delete “a”?",
      "This permanently deletes from your computer. It does not go to the Trash and cannot be undone.",
    ],
    [
      "several entries, remote",
      "remote" as const,
      [entry("a"), entry("c")],
      "Delete 2 items?",
      "This permanently deletes from the server, including everything inside folders. It cannot be undone.",
    ],
  ])("asks as a dangerous action: %s", async (_, side, entries, title, body) => {
    const t = await setup(side, { confirm: false });
    await deleteEntries(t.deps, t.store, entries);
    expect(t.asked).toEqual([["confirm", title, body, "Delete", true]]);
    expect(t.calls).toEqual([]);
    expect(t.listings()).toBe(0);
  });

  it("goes on after a failure, logs it once and refreshes once", async () => {
    const t = await setup("remote", { confirm: true });
    await deleteEntries(t.deps, t.store, t.store.state.entries);
    // In the order the pane shows them: folders first.
    expect(t.calls).toEqual([
      ["remoteDelete", "s1", "/d/b", true],
      ["remoteDelete", "s1", "/d/a", false],
      ["remoteDelete", "s1", "/d/c", false],
    ]);
    expect(t.log.lines().map((l) => l.text)).toEqual(["Delete b: remoteDelete failed"]);
    expect(t.listings()).toBe(1);
  });

  it("does nothing for no entries", async () => {
    const t = await setup("local", { confirm: true });
    await deleteEntries(t.deps, t.store, []);
    expect(t.asked).toEqual([]);
  });
});

describe("without a session", () => {
  it("logs the remote failure as the host would and does not refresh", async () => {
    const t = await setup("remote", { prompt: "x" });
    t.deps.sessionId = () => null;
    await newFolder(t.deps, t.store);
    expect(t.log.lines().map((l) => l.text)).toEqual(["Create folder: Not connected"]);
    expect(t.listings()).toBe(0);
  });
});
