import { describe, expect, it } from "vitest";
import type { FileEntry } from "../client/types";
import type { OverwriteAnswer } from "../dialogs/dialogService";
import { freeName, overwriteBody } from "./clashes";
import { isSafeEntryName } from "./safeName";
import { runTransfers, type FlowPorts } from "./transferFlow";
import type { JobInfo } from "./tracker";

const entry = (
  name: string,
  dir: string,
  kind: FileEntry["kind"] = "file",
  modified: number | null = null,
): FileEntry => ({
  name,
  path: dir.endsWith("/") ? dir + name : `${dir}/${name}`,
  kind,
  size: 1,
  modified,
});

const pick = (action: OverwriteAnswer["action"], all = false, name = ""): OverwriteAnswer => ({ action, all, name });

/** `answers` answer the overwrite questions in turn; when they run out, Overwrite. */
function setup(opts: { answers?: (OverwriteAnswer | null)[]; session?: string | null; failOn?: string } = {}) {
  const calls: string[] = [];
  const log: string[] = [];
  const questions: string[] = [];
  const recorded: [number, JobInfo][] = [];
  let nextId = 41;
  const panes = {
    local: { path: () => "/home/me", entries: () => [entry("a.txt", "/home/me"), entry("site", "/home/me", "dir")] },
    remote: { path: () => "/", entries: () => [entry("a.txt", "/"), entry("pub", "/", "dir")] },
  };
  const answers = [...(opts.answers ?? [])];
  const notes: string[] = [];
  const resumeOffers: (string | null)[] = [];
  const ports: FlowPorts = {
    sessionId: () => (opts.session === undefined ? "s1" : opts.session),
    pane: (side) => panes[side],
    overwrite: async (req) => {
      questions.push(`${req.title} | ${req.body} | ${req.detail.split("\n")[0]} | ${req.proposed} | ${req.remaining}`);
      resumeOffers.push(req.resume ?? null);
      return answers.length > 0 ? answers.shift()! : pick("overwrite");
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
    appendNote: (t) => notes.push(t),
    localJoin: async (dir, name) => `${dir}/${name}`,
    enqueueTransfer: async (sid, direction, localPath, remotePath, isDir, resume) => {
      if (localPath.endsWith(opts.failOn ?? "\0")) throw "Not connected";
      calls.push(`${sid} ${direction} ${localPath} ${remotePath} ${isDir}${resume ? " resume" : ""}`);
      return nextId++;
    },
    tracker: { handle: () => {}, recordJob: (id, info) => recorded.push([id, info]), jobInfo: () => undefined },
  };
  return { ports, calls, log, questions, recorded, notes, resumeOffers };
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

  it("asks before overwriting and queues nothing when the batch is cancelled, even after an answer", async () => {
    const t = setup({ answers: [pick("overwrite"), null] });
    await runTransfers(t.ports, "local", [
      entry("a.txt", "/home/me"),
      entry("b", "/home/me"),
      entry("pub", "/x", "dir"),
    ]);
    const body = "2 item(s) already exist in the destination and will be overwritten: a.txt, pub";
    expect(t.questions).toEqual([
      `Overwrite existing items? | ${body} | “a.txt” (1 of 2) | a (1).txt | 1`,
      `Overwrite existing items? | ${body} | “pub” (2 of 2) | pub (1) | 0`,
    ]);
    expect(t.calls).toEqual([]);
  });

  it("answers each clash as chosen: overwrite, skip, rename to the typed or a free name", async () => {
    const t = setup({ answers: [pick("skip"), pick("rename", false, "mine.txt"), pick("rename")] });
    t.ports.pane = (side) =>
      side === "local"
        ? { path: () => "/home/me", entries: () => [] }
        : { path: () => "/", entries: () => ["a", "b", "c", "c (1)", "d"].map((n) => entry(n, "/")) };
    await runTransfers(
      t.ports,
      "local",
      ["a", "b", "c", "d", "e"].map((n) => entry(n, "/home/me")),
    );
    expect(t.calls).toEqual([
      "s1 upload /home/me/b /mine.txt false",
      "s1 upload /home/me/c /c (2) false",
      "s1 upload /home/me/d /d false",
      "s1 upload /home/me/e /e false",
    ]);
    expect(t.recorded.map(([, info]) => info.name)).toEqual(["mine.txt", "c (2)", "d", "e"]);
  });

  it.each([
    ["overwrite", ["/x1", "/x2", "/x3"], []],
    ["skip", [], []],
    ["rename", ["/x1 (1)", "/x2 (1)", "/x3 (1)"], []],
    ["newer", ["/x2"], ["Skipped x1: the one there is not older", "Skipped x3: the one there is not older"]],
  ] as const)("“Apply to all” with %s answers the rest of the batch", async (action, targets, notes) => {
    const t = setup({ answers: [pick(action, true)] });
    // x2 is newer here than there; x1 is older; x3 has no time on the server.
    const here = [entry("x1", "/l", "file", 100), entry("x2", "/l", "file", 300), entry("x3", "/l", "file", 300)];
    const there = [entry("x1", "/", "file", 200), entry("x2", "/", "file", 200), entry("x3", "/", "file", null)];
    t.ports.pane = (side) =>
      side === "local" ? { path: () => "/l", entries: () => here } : { path: () => "/", entries: () => there };
    await runTransfers(t.ports, "local", here);
    expect(t.questions).toHaveLength(1);
    expect(t.calls.map((c) => c.split(" ").slice(3, -1).join(" "))).toEqual(targets);
    expect(t.notes).toEqual(notes);
  });

  describe("Resume", () => {
    const sized = (name: string, dir: string, size: number, kind: FileEntry["kind"] = "file") => ({
      ...entry(name, dir, kind),
      size,
    });
    // On the server, and what the local folder holds of each.
    const there = [
      sized("short", "/", 4096),
      sized("same", "/", 4096),
      sized("longer", "/", 10),
      sized("empty", "/", 4096),
      sized("folder", "/", 0, "dir"),
    ];
    const here = [
      sized("short", "/l", 1024),
      sized("same", "/l", 4096),
      sized("longer", "/l", 20),
      sized("empty", "/l", 0),
      sized("folder", "/l", 0, "dir"),
    ];
    const panes = (side: "local" | "remote") =>
      side === "local" ? { path: () => "/l", entries: () => here } : { path: () => "/", entries: () => there };

    it("is offered only where the file there is a shorter, non-empty file, both ways", async () => {
      const down = setup({ answers: [pick("resume"), pick("skip"), pick("skip"), pick("skip"), pick("skip")] });
      down.ports.pane = panes;
      await runTransfers(down.ports, "remote", there);
      expect(down.resumeOffers).toEqual(["continue the existing 1.0 KB of 4.0 KB", null, null, null, null]);
      expect(down.calls).toEqual(["s1 download /l/short /short false resume"]);
      expect(down.recorded[0][1].request).toEqual({
        localPath: "/l/short",
        remotePath: "/short",
        isDir: false,
        resume: true,
      });

      const up = setup({ answers: [pick("resume"), pick("skip")] });
      // The server holds what the local folder held above.
      up.ports.pane = (side) =>
        side === "local" ? { path: () => "/l", entries: () => [] } : { path: () => "/", entries: () => here };
      await runTransfers(up.ports, "local", [sized("short", "/l", 4096), sized("same", "/l", 4096)]);
      expect(up.resumeOffers).toEqual(["continue the existing 1.0 KB of 4.0 KB", null]);
      expect(up.calls).toEqual(["s1 upload /l/short /short false resume"]);
    });

    it("with “Apply to all” resumes the shorter ones and overwrites the rest", async () => {
      const t = setup({ answers: [pick("resume", true)] });
      t.ports.pane = panes;
      await runTransfers(t.ports, "remote", there);
      expect(t.questions).toHaveLength(1);
      expect(t.calls).toEqual([
        "s1 download /l/short /short false resume",
        "s1 download /l/same /same false",
        "s1 download /l/longer /longer false",
        "s1 download /l/empty /empty false",
        "s1 download /l/folder /folder true",
      ]);
    });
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

describe("free names", () => {
  it.each([
    ["report.txt", [], "report (1).txt"],
    ["report.txt", ["report (1).txt"], "report (2).txt"],
    [".profile", [], ".profile (1)"],
    ["archive.tar.gz", [], "archive.tar (1).gz"],
    ["noext", [], "noext (1)"],
  ])("%s with %j taken gives %s", (name, taken, want) => {
    expect(freeName(name, new Set(taken))).toBe(want);
  });

  it("puts the number at the end of a folder's name", () => {
    expect(freeName("v1.2", new Set(), true)).toBe("v1.2 (1)");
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
