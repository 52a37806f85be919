// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FileEntry } from "../client/types";
import { paneMenu, type PaneMenuContext } from "./paneMenu";

const e = (name: string, kind: FileEntry["kind"] = "file"): FileEntry => ({
  name,
  path: `/srv/${name}`,
  kind,
  size: 1,
  modified: null,
});

function menu(over: Partial<PaneMenuContext>) {
  const done: string[] = [];
  const items = paneMenu({
    side: "remote",
    folder: "/srv",
    selection: [],
    canTransfer: true,
    urlOf: (p) => `sftp://h${p}`,
    transfer: (es) => done.push(`transfer ${es.map((x) => x.name)}`),
    open: (x) => done.push(`open ${x.name}`),
    rename: (x) => done.push(`rename ${x.name}`),
    remove: (es) => done.push(`delete ${es.map((x) => x.name)}`),
    mkdir: () => done.push("mkdir"),
    copy: (t) => done.push(`copy ${t}`),
    refresh: () => done.push("refresh"),
    ...over,
  });
  const run = (label: string) => items.find((i) => i.label === label)!.run();
  const labels = items.map((i) => (i.disabled ? `(${i.label})` : i.label));
  return { labels, run, done };
}

describe("pane menu", () => {
  it.each([
    [
      "a folder on the server",
      { selection: [e("pub", "dir")] },
      ["Download", "Open folder", "Rename", "Delete", "New folder", "Copy path", "Copy URL", "Refresh"],
    ],
    [
      "two local files",
      { side: "local", urlOf: undefined, selection: [e("a"), e("b")] },
      ["Upload", "(Rename)", "Delete", "New folder", "Copy paths", "Refresh"],
    ],
    [
      "a local file while disconnected",
      { side: "local", urlOf: undefined, canTransfer: false, selection: [e("a")] },
      ["(Upload)", "Rename", "Delete", "New folder", "Copy path", "Refresh"],
    ],
    ["empty space", {}, ["New folder", "Copy path", "Copy URL", "Refresh"]],
  ] as const)("on %s", (_, over, want) => {
    expect(menu(over as Partial<PaneMenuContext>).labels).toEqual(want);
  });

  it("acts on the selection, or on the folder for empty space", () => {
    const m = menu({ selection: [e("a b"), e("c")] });
    for (const label of ["Download", "Delete", "Copy paths", "Copy URLs"]) m.run(label);
    expect(m.done).toEqual([
      "transfer a b,c",
      "delete a b,c",
      "copy /srv/a b\n/srv/c",
      "copy sftp://h/srv/a b\nsftp://h/srv/c",
    ]);
    const empty = menu({});
    empty.run("Copy URL");
    empty.run("New folder");
    expect(empty.done).toEqual(["copy sftp://h/srv", "mkdir"]);
  });
});
