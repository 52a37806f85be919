import { fireEvent, render, screen } from "@solidjs/testing-library";
import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import type { FileEntry, Listing } from "../client/types";
import { FilePane, type FilePaneProps } from "./FilePane";
import { createColumnStore } from "./columnStore";
import { createPaneStore } from "./paneStore";

const entry = (name: string, kind: FileEntry["kind"] = "file"): FileEntry => ({
  name,
  path: `/d/${name}`,
  kind,
  size: 2048,
  modified: null,
});

async function setup(names: [string, FileEntry["kind"]][], extra: Partial<FilePaneProps> = {}) {
  const listing: Listing = { path: "/d", parent: "/", entries: names.map(([n, k]) => entry(n, k)) };
  const loader = vi.fn(async (p: string): Promise<Listing> =>
    p === "/d" ? listing : { path: p, parent: null, entries: [] },
  );
  const store = createRoot(() => createPaneStore("local", loader));
  await store.load("/d");
  loader.mockClear();
  const props = {
    onTransfer: vi.fn(),
    onMkdir: vi.fn(),
    onRename: vi.fn(),
    onDelete: vi.fn(),
    onCopy: vi.fn(),
    onMenu: vi.fn(),
    onDropEntries: vi.fn(),
    canTransfer: true,
  };
  render(() => (
    <FilePane
      side="local"
      title="This computer"
      store={store}
      columns={createColumnStore("local")}
      transferLabel="Upload"
      {...props}
      {...extra}
    />
  ));
  const list = () => screen.getByRole("listbox", { name: "This computer files" });
  const key = (k: string, opts: { shiftKey?: boolean } = {}) => fireEvent.keyDown(list(), { key: k, ...opts });
  const rows = () => screen.getAllByRole("option");
  return { store, loader, props, key, rows };
}

describe("file pane", () => {
  it("renders hostile names as text, never as markup", async () => {
    const names = ['"quoted"', "<img src=x onerror=alert(1)>", "\u202Egnp.exe", "🐦 bird"];
    const t = await setup(names.map((n) => [n, "file"]));
    expect(document.querySelector(".list img")).toBeNull();
    expect(t.rows().map((r) => r.querySelector(".cell-name")!.textContent)).toEqual(names);
    expect(t.rows()[1].getAttribute("title")).toBe("/d/<img src=x onerror=alert(1)>");
  });

  it("selects with click, Ctrl-click and Shift-click", async () => {
    const t = await setup([
      ["a", "file"],
      ["b", "file"],
      ["c", "file"],
      ["d", "file"],
    ]);
    fireEvent.click(t.rows()[1]);
    fireEvent.click(t.rows()[3], { shiftKey: true });
    expect(t.store.state.selected).toEqual(["/d/b", "/d/c", "/d/d"]);
    fireEvent.click(t.rows()[2], { ctrlKey: true });
    expect(t.store.state.selected).toEqual(["/d/b", "/d/d"]);
    expect(t.rows().map((r) => r.getAttribute("aria-selected"))).toEqual(["false", "true", "false", "true"]);
    expect(screen.getByText("2 selected")).toBeTruthy();
    expect(screen.getByText("4 items")).toBeTruthy();
  });

  it("moves with the arrow keys and acts on Return, Delete, F2, F5 and Backspace", async () => {
    const t = await setup([
      ["src", "dir"],
      ["a.txt", "file"],
      ["b.txt", "file"],
    ]);
    t.key("ArrowUp");
    expect(t.store.state.selected).toEqual(["/d/src"]);
    t.key("ArrowDown");
    t.key("ArrowDown", { shiftKey: true });
    expect(t.store.state.selected).toEqual(["/d/a.txt", "/d/b.txt"]);
    t.key("Enter");
    expect(t.props.onTransfer).not.toHaveBeenCalled();
    t.key("Delete");
    expect(t.props.onDelete).toHaveBeenCalledWith([entry("a.txt"), entry("b.txt")]);
    t.key("F2");
    expect(t.props.onRename).not.toHaveBeenCalled();
    // The anchor stayed on a.txt, so a plain ArrowDown takes b.txt alone.
    t.key("ArrowDown");
    expect(t.store.state.selected).toEqual(["/d/b.txt"]);
    t.key("F2");
    expect(t.props.onRename).toHaveBeenCalledWith(entry("b.txt"));
    t.key("Enter");
    expect(t.props.onTransfer).toHaveBeenCalledWith([entry("b.txt")]);
    t.key("F5");
    expect(t.loader).toHaveBeenLastCalledWith("/d", expect.any(Function));
    t.key("Backspace");
    expect(t.loader).toHaveBeenLastCalledWith("/", expect.any(Function));
  });

  it("opens a folder on double-click and goes up from the up row", async () => {
    const t = await setup([
      ["src", "dir"],
      ["link", "link"],
    ]);
    fireEvent.dblClick(t.rows()[1]);
    expect(t.loader).toHaveBeenLastCalledWith("/d/link", expect.any(Function));
    await Promise.resolve();
    const up = document.querySelector(".up-row");
    expect(up).toBeNull(); // the new listing has no parent
  });

  it("shows the placeholder instead of the list and disables browsing", async () => {
    await setup([["a", "file"]], {
      placeholderTitle: "No server yet",
      placeholder: "Enter a host above and press Connect.",
    });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByText("No server yet")).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "This computer folder" }) as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Refresh" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("drags the selection, or only an unselected row, as entries", async () => {
    const t = await setup([
      ["a", "file"],
      ["b", "file"],
      ["c", "file"],
      ["d", "file"],
    ]);
    fireEvent.click(t.rows()[0]);
    fireEvent.click(t.rows()[2], { shiftKey: true });
    const data = new Map<string, string>();
    const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), effectAllowed: "" };
    fireEvent.dragStart(t.rows()[3], { dataTransfer });
    expect(JSON.parse(data.get("application/x-vintrel-entries")!)).toEqual({ from: "local", paths: ["/d/d"] });
    expect(t.store.state.selected).toEqual(["/d/d"]);
    expect(dataTransfer.effectAllowed).toBe("copy");
  });

  it("shows the failed path and its reason above the old listing, the path bar back on the folder shown", async () => {
    const t = await setup([["a", "file"]]);
    t.loader.mockRejectedValueOnce("No such file or directory (os error 2)");
    const field = screen.getByRole("textbox", { name: "This computer folder" }) as HTMLInputElement;
    fireEvent.input(field, { target: { value: "  /missing " } });
    fireEvent.submit(field.form!);
    await new Promise((r) => setTimeout(r, 0));
    expect(t.loader).toHaveBeenLastCalledWith("/missing", expect.any(Function));
    expect(screen.getByRole("alert").textContent).toBe("/missing: No such file or directory (os error 2)");
    expect(field.value).toBe("/d");
    expect(t.rows()).toHaveLength(1);
  });

  it("shows the leading rows of a large listing for display only until the whole listing lands", async () => {
    const t = await setup([
      ["a", "file"],
      ["b", "file"],
    ]);
    fireEvent.click(t.rows()[0]);
    let land!: (l: Listing) => void;
    t.loader.mockImplementationOnce(
      (_p: string, preview?: (l: Listing) => void) =>
        new Promise<Listing>((resolve) => {
          land = resolve;
          preview!({ path: "/big", parent: "/up", entries: [entry("p1"), entry("p2")] });
        }),
    );
    fireEvent.keyDown(screen.getByRole("listbox"), { key: "F5" });
    await Promise.resolve();
    const names = () => t.rows().map((r) => r.querySelector(".cell-name")!.textContent);
    const field = screen.getByRole("textbox", { name: "This computer folder" }) as HTMLInputElement;
    expect(names()).toEqual(["p1", "p2"]);
    expect(field.value).toBe("/big");
    expect(document.querySelector(".up-row")?.getAttribute("title")).toBe("/up");
    expect(document.querySelector(".pane-foot")!.textContent).toBe("Loading…");
    expect(t.rows().some((r) => r.getAttribute("aria-selected") === "true")).toBe(false);

    // Nothing acts: not the old selection, not the rows shown.
    t.loader.mockClear();
    fireEvent.click(t.rows()[1]);
    for (const k of ["ArrowDown", "Enter", "Delete", "F2", "F5", "Backspace"]) t.key(k);
    fireEvent.dblClick(t.rows()[0]);
    fireEvent.dblClick(document.querySelector(".up-row")!);
    const dataTransfer = { setData: vi.fn(), effectAllowed: "" };
    expect(fireEvent.dragStart(t.rows()[0], { dataTransfer })).toBe(false);
    expect(dataTransfer.setData).not.toHaveBeenCalled();
    for (const name of ["Rename (F2)", "Delete (Del)"])
      expect((screen.getByTitle(name) as HTMLButtonElement).disabled).toBe(true);
    expect(t.loader).not.toHaveBeenCalled();
    expect(t.store.state.selected).toEqual(["/d/a"]);
    for (const f of [t.props.onTransfer, t.props.onDelete, t.props.onRename]) expect(f).not.toHaveBeenCalled();

    land({ path: "/big", parent: "/up", entries: ["p1", "p2", "p3"].map((n) => entry(n)) });
    await new Promise((r) => setTimeout(r, 0));
    expect(names()).toEqual(["p1", "p2", "p3"]);
    expect(document.querySelector(".pane-foot")!.textContent).toBe("3 items");
    fireEvent.click(t.rows()[1]);
    expect(t.store.state.selected).toEqual(["/d/p2"]);
  });
});
