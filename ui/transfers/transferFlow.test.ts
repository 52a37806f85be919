import { describe, expect, it } from "vitest";
import type { FileEntry } from "../client/types";
import { overwriteBody } from "./clashes";
import { isSafeEntryName } from "./safeName";
import { runTransfers, type FlowPorts } from "./transferFlow";
import type { JobInfo } from "./tracker";

const entry = (name: string, dir: string, kind: FileEntry["kind"] = "file"): FileEntry => ({
  name,
  path: dir.endsWith("/") ? dir + name : `${dir}/${name}`,
  kind,
  size: 1,
  modified: null,
});

function setup(opts: { confirm?: boolean; session?: string | null; failOn?: string } = {}) {
  const calls: string[] = [];
  const log: string[] = [];
  const questions: string[] = [];
  const recorded: [number, JobInfo][] = [];
  let nextId = 41;
  const panes = {
    local: { path: () => "/home/me", entries: () => [entry("a.txt", "/home/me"), entry("site", "/home/me", "dir")] },
    remote: { path: () => "/", entries: () => [entry("a.txt", "/"), entry("pub", "/", "dir")] },
  };
  const ports: FlowPorts = {
    sessionId: () => (opts.session === undefined ? "s1" : opts.session),
    pane: (side) => panes[side],
    confirm: async (title, body, ok, danger) => {
      questions.push(`${title} | ${body} | ${ok} | ${danger}`);
      return opts.confirm ?? true;
    },
    logged: async (label, action) => {
      try {
        await action();
        return true;
      } catch (e) {
        log.push(`${label}: ${String(e)}`);
        return false;
      }
    },
    appendError: (t) => log.push(t),
    localJoin: async (dir, name) => `${dir}/${name}`,
    enqueueTransfer: async (sid, direction, localPath, remotePath, isDir) => {
      if (localPath.endsWith(opts.failOn ?? "\0")) throw "Not connected";
      calls.push(`${sid} ${direction} ${localPath} ${remotePath} ${isDir}`);
      return nextId++;
    },
    tracker: { handle: () => {}, recordJob: (id, info) => recorded.push([id, info]), jobInfo: () => undefined },
  };
  return { ports, calls, log, questions, recorded };
}

describe("transfer flow", () => {
  it("uploads to the remote folder, one job per entry, in order", async () => {
    const t = setup();
    await runTransfers(t.ports, "local", [entry("b.txt", "/home/me"), entry("site", "/home/me", "dir")]);
    expect(t.questions).toEqual([]);
    expect(t.calls).toEqual(["s1 upload /home/me/b.txt /b.txt false", "s1 upload /home/me/site /site true"]);
    expect(t.recorded).toEqual([
      [
        41,
        {
          direction: "upload",
          name: "b.txt",
          to: "/",
          request: { localPath: "/home/me/b.txt", remotePath: "/b.txt", isDir: false },
        },
      ],
      [
        42,
        {
          direction: "upload",
          name: "site",
          to: "/",
          request: { localPath: "/home/me/site", remotePath: "/site", isDir: true },
        },
      ],
    ]);
  });

  it("downloads into the local folder through the host's join", async () => {
    const t = setup();
    await runTransfers(t.ports, "remote", [entry("pub", "/", "dir")]);
    expect(t.calls).toEqual(["s1 download /home/me/pub /pub true"]);
    expect(t.recorded[0][1]).toEqual({
      direction: "download",
      name: "pub",
      to: "/home/me",
      request: { localPath: "/home/me/pub", remotePath: "/pub", isDir: true },
    });
  });

  it("asks before overwriting and queues nothing on Cancel", async () => {
    const t = setup({ confirm: false });
    await runTransfers(t.ports, "local", [
      entry("a.txt", "/home/me"),
      entry("b", "/home/me"),
      entry("pub", "/x", "dir"),
    ]);
    expect(t.questions).toEqual([
      "Overwrite existing items? | 2 item(s) already exist in the destination and will be overwritten: a.txt, pub | Overwrite | true",
    ]);
    expect(t.calls).toEqual([]);
  });

  it("queues everything once Overwrite is chosen", async () => {
    const t = setup({ confirm: true });
    await runTransfers(t.ports, "local", [entry("a.txt", "/home/me"), entry("b", "/home/me")]);
    expect(t.calls).toHaveLength(2);
  });

  it("logs a failure to queue one entry and goes on with the next", async () => {
    const t = setup({ failOn: "/b" });
    await runTransfers(t.ports, "local", [entry("b", "/home/me"), entry("c", "/home/me")]);
    expect(t.log).toEqual(["Queue b: Not connected"]);
    expect(t.calls).toEqual(["s1 upload /home/me/c /c false"]);
  });

  it("does nothing without a session or entries", async () => {
    for (const t of [setup({ session: null }), setup()]) {
      await runTransfers(t.ports, "local", t.ports.sessionId() ? [] : [entry("b", "/home/me")]);
      expect([...t.calls, ...t.log, ...t.questions]).toEqual([]);
    }
  });

  it("refuses unsafe server names before asking or queuing, naming each in the log", async () => {
    const t = setup();
    const hostile = ["", ".", "..", "../evil", "a/b", "a\\b", "nul\0x"].map((name) => ({ ...entry("x", "/"), name }));
    await runTransfers(t.ports, "remote", [...hostile, entry("ok.txt", "/")]);
    expect(t.calls).toEqual(["s1 download /home/me/ok.txt /ok.txt false"]);
    expect(t.log).toHaveLength(hostile.length);
    expect(t.log[3]).toBe(
      "Couldn't deliver “../evil”: the server gave a name that is not safe to save on this computer",
    );
    expect(t.log[6]).toContain("“nul\u2400x”");
  });

  it("joins names that are not UTF-8 by their exact form, and clashes only on exact names", async () => {
    const t = setup();
    // Two local names that both show as "caf\ufffd"; the remote folder holds one of them.
    const exact = (raw: string, dir: string): FileEntry => ({ ...entry(raw, dir), name: "caf\ufffd", rawName: raw });
    t.ports.pane = (side) =>
      side === "local"
        ? { path: () => "/home/me", entries: () => [] }
        : { path: () => "/", entries: () => [exact("caf\udce8", "/")] };
    await runTransfers(t.ports, "local", [exact("caf\udce9", "/home/me")]);
    expect(t.questions).toEqual([]);
    expect(t.calls).toEqual(["s1 upload /home/me/caf\udce9 /caf\udce9 false"]);
    await runTransfers(t.ports, "remote", [exact("caf\udce8", "/")]);
    expect(t.calls[1]).toBe("s1 download /home/me/caf\udce8 /caf\udce8 false");
  });

  it("uploads keep local names as they are (the local pane's entries come from the host)", () => {
    expect(["..x", "a..b", ".profile", "x."].every(isSafeEntryName)).toBe(true);
  });
});

describe("overwrite question", () => {
  it.each([
    [["a"], "1 item(s) already exist in the destination and will be overwritten: a"],
    [["a", "b", "c", "d", "e"], "5 item(s) already exist in the destination and will be overwritten: a, b, c, d, e"],
    [
      ["a", "b", "c", "d", "e", "f", "g"],
      "7 item(s) already exist in the destination and will be overwritten: a, b, c, d, e…",
    ],
  ])("names %j", (names, want) => {
    expect(overwriteBody(names)).toBe(want);
  });
});
