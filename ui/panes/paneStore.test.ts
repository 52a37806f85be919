// @vitest-environment node
import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import type { FileEntry, Listing } from "../client/types";
import { createPaneStore } from "./paneStore";

const entry = (name: string, kind: FileEntry["kind"] = "file"): FileEntry => ({
  name,
  path: `/d/${name}`,
  kind,
  size: 1,
  modified: null,
});
const listing = (path: string, names: string[]): Listing => ({
  path,
  parent: "/",
  entries: names.map((n) => entry(n)),
});

/** A loader whose answers (and previews of them) the test releases in any order. */
function deferredLoader() {
  const pending = new Map<string, { resolve(l: Listing): void; reject(e: unknown): void; preview(l: Listing): void }>();
  const loader = (path: string, preview: (l: Listing) => void) =>
    new Promise<Listing>((resolve, reject) => pending.set(path, { resolve, reject, preview }));
  return { loader, pending };
}

/** A store over a deferred loader, showing /d (x, y) with x selected. */
async function showingD() {
  const { loader, pending } = deferredLoader();
  const store = createRoot(() => createPaneStore("local", loader));
  const showD = async () => {
    const first = store.load("/d");
    pending.get("/d")!.resolve(listing("/d", ["x", "y"]));
    await first;
    store.select("/d/x", "single");
  };
  await showD();
  return { store, pending, showD };
}

describe("pane store listing", () => {
  it("lets the latest request win whatever order the answers come in", async () => {
    const { loader, pending } = deferredLoader();
    const store = createRoot(() => createPaneStore("local", loader));
    const a = store.load("/a");
    const b = store.load("/b");
    pending.get("/b")!.resolve(listing("/b", ["b1"]));
    expect(await b).toBeNull();
    pending.get("/a")!.resolve(listing("/a", ["a1"]));
    expect(await a).toBeNull();
    expect(store.state.path).toBe("/b");
    expect(store.state.entries.map((e) => e.name)).toEqual(["b1"]);
    expect(store.state.loading).toBe(false);
  });

  it("ignores an older failure after a newer success, but still returns its text", async () => {
    const { loader, pending } = deferredLoader();
    const store = createRoot(() => createPaneStore("remote", loader));
    const a = store.load("/a");
    const b = store.load("/b");
    pending.get("/b")!.resolve(listing("/b", ["b1"]));
    await b;
    pending.get("/a")!.reject("550 No such directory");
    expect(await a).toBe("550 No such directory");
    expect(store.state.error).toBeNull();
  });

  it("keeps the old listing and selection under the error of a failed listing", async () => {
    const { store, pending } = await showingD();
    const bad = store.load("/nope");
    expect(store.state.loading).toBe(true);
    expect(store.state.entries).toHaveLength(2);
    pending.get("/nope")!.reject(new Error("No such file or directory (os error 2)"));
    expect(await bad).toBe("No such file or directory (os error 2)");
    expect(store.state).toMatchObject({ path: "/d", loading: false, error: "No such file or directory (os error 2)" });
    expect(store.state.entries).toHaveLength(2);
    expect(store.state.selected).toEqual(["/d/x"]);
  });

  it("clears the error when the next listing starts, and the selection when it lands", async () => {
    const { loader, pending } = deferredLoader();
    const store = createRoot(() => createPaneStore("local", loader));
    const bad = store.load("/x");
    pending.get("/x")!.reject("boom");
    await bad;
    const good = store.load("/d");
    expect(store.state.error).toBeNull();
    pending.get("/d")!.resolve(listing("/d", ["a"]));
    await good;
    store.select("/d/a", "single");
    const again = store.refresh();
    pending.get("/d")!.resolve(listing("/d", ["a"]));
    await again;
    expect(store.state.selected).toEqual([]);
    expect(store.state.anchor).toBeNull();
  });

  it("drops an answer that arrives after clear()", async () => {
    const { loader, pending } = deferredLoader();
    const store = createRoot(() => createPaneStore("remote", loader));
    const late = store.load("/srv");
    store.clear();
    pending.get("/srv")!.resolve(listing("/srv", ["a"]));
    await late;
    expect(store.state).toMatchObject({ path: "", parent: null, entries: [], loading: false, error: null });
  });

  it("gives selected entries in listing order and moves with the keyboard", async () => {
    const store = createRoot(() => createPaneStore("local", async () => listing("/d", ["a", "b", "c"])));
    await store.load("/d");
    store.select("/d/c", "toggle");
    store.select("/d/a", "toggle");
    expect(store.selectedEntries().map((e) => e.name)).toEqual(["a", "c"]);
    expect(store.move("down", false)).toBe(1);
    expect(store.state.selected).toEqual(["/d/b"]);
    expect(store.move("down", true)).toBe(2);
    expect(store.state.selected).toEqual(["/d/b", "/d/c"]);
    expect(store.isSelected("/d/c")).toBe(true);
  });

  it("shows a preview of the latest listing only until it lands, fails or is overtaken", async () => {
    const { store, pending, showD } = await showingD();
    const kept = { path: "/d", entries: store.state.entries, selected: ["/d/x"], anchor: "/d/x", loading: true };

    const endings: [string, (p: string) => void, Partial<typeof store.state>][] = [
      [
        "lands",
        (p) => pending.get(p)!.resolve(listing(p, ["a", "b", "c"])),
        { path: "/big", selected: [], error: null },
      ],
      [
        "fails",
        (p) => pending.get(p)!.reject("unreadable reply from the host"),
        { path: "/d", error: "unreadable reply from the host" },
      ],
      ["is overtaken", () => void store.load("/other"), { path: "/d", loading: true }],
      ["is cleared", () => store.clear(), { path: "", loading: false }],
    ];
    for (const [, end, after] of endings) {
      if (store.state.path !== "/d") await showD();
      const big = store.load("/big");
      pending.get("/big")!.preview(listing("/big", ["a"]));
      // Display only: the rest of the state is still the old folder's.
      expect(store.state.preview).toEqual(listing("/big", ["a"]));
      expect(store.state).toMatchObject({ ...kept, entries: expect.any(Array) });
      expect(store.state.entries.map((e) => e.name)).toEqual(["x", "y"]);
      end("/big");
      await Promise.race([big, Promise.resolve()]);
      await Promise.resolve();
      expect(store.state.preview).toBeNull();
      expect(store.state).toMatchObject(after);
    }
  });

  it("ignores the preview of a request that is no longer the latest", async () => {
    const { loader, pending } = deferredLoader();
    const store = createRoot(() => createPaneStore("remote", loader));
    void store.load("/a");
    void store.load("/b");
    pending.get("/a")!.preview(listing("/a", ["a1"]));
    expect(store.state.preview).toBeNull();
    pending.get("/b")!.preview(listing("/b", ["b1"]));
    expect(store.state.preview?.path).toBe("/b");
  });
});
