// @vitest-environment node
import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { BATCH_MS, createActivityLog, hostLogLine, shownUnder } from "./activityLog";

const inRoot = <T>(fn: () => T) => createRoot(fn);

describe("activity log", () => {
  it("keeps the last 10,000 lines while ids keep counting", () => {
    const log = inRoot(() => createActivityLog(() => 1000));
    for (let i = 1; i <= 10_001; i++) log.append("info", `line ${i}`);
    const lines = log.lines();
    expect(lines).toHaveLength(10_000);
    expect(lines[0]).toMatchObject({ id: 2, text: "line 2" });
    expect(lines[9_999]).toMatchObject({ id: 10_001, text: "line 10001", time: 1000, kind: "info" });
  });

  it("shows lines given to appendSoon together, stamped when given, before any later line", () => {
    vi.useFakeTimers();
    try {
      let clock = 1000;
      const log = inRoot(() => createActivityLog(() => clock));
      log.appendSoon("command", "LIST");
      clock = 1010;
      log.appendSoon("reply", "150 Here it comes");
      expect(log.lines()).toEqual([]);
      vi.advanceTimersByTime(BATCH_MS);
      expect(log.lines().map((l) => [l.id, l.time, l.text])).toEqual([
        [1, 1000, "LIST"],
        [2, 1010, "150 Here it comes"],
      ]);
      log.appendSoon("reply", "226 Done");
      log.append("ok", "Landed");
      expect(log.lines().map((l) => l.text)).toEqual(["LIST", "150 Here it comes", "226 Done", "Landed"]);
      vi.advanceTimersByTime(BATCH_MS);
      expect(log.lines()).toHaveLength(4);
      for (let i = 0; i < 10_005; i++) log.appendSoon("reply", `line ${i}`);
      vi.advanceTimersByTime(BATCH_MS);
      expect(log.lines()).toHaveLength(10_000);
      expect(log.lines().at(-1)!.text).toBe("line 10004");
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ["errors", ["error"]],
    ["normal", ["info", "ok", "error", "status", "transfer"]],
    ["all", ["info", "ok", "error", "command", "reply", "status", "transfer"]],
  ] as const)("the %s filter shows %j", (filter, kinds) => {
    const all = ["info", "ok", "error", "command", "reply", "status", "transfer"] as const;
    expect(all.filter((k) => shownUnder(filter, k))).toEqual(kinds);
  });

  it.each([
    [
      { kind: "command", text: "PASS ********", job: null },
      { kind: "command", text: "PASS ********" },
    ],
    [
      { kind: "transfer", text: "Upload of /a finished", job: 3 },
      { kind: "transfer", text: "Upload of /a finished" },
    ],
    [{ kind: "ok", text: "page kinds are not the host's" }, null],
    [{ kind: "reply", text: 226 }, null],
    ["reply", null],
    [null, null],
  ])("reads a host log event %j", (payload, line) => {
    expect(hostLogLine(payload)).toEqual(line);
  });

  it.each([
    ["a text error", "530 Login incorrect.", "Rename: 530 Login incorrect."],
    ["an Error", new Error("No such file or directory (os error 2)"), "Rename: No such file or directory (os error 2)"],
    ["a record", { code: 7 }, 'Rename: {"code":7}'],
  ])("logs a failed action with its label: %s", async (_, err, line) => {
    const log = inRoot(() => createActivityLog());
    const ok = await log.logged("Rename", () => Promise.reject(err));
    expect(ok).toBe(false);
    expect(log.lines().map((l) => [l.kind, l.text])).toEqual([["error", line]]);
  });

  it("resolves true and logs nothing when the action succeeds", async () => {
    const log = inRoot(() => createActivityLog());
    expect(await log.logged("Create folder", async () => 1)).toBe(true);
    expect(log.lines()).toEqual([]);
  });

  it("catches an action that throws before returning a promise", async () => {
    const log = inRoot(() => createActivityLog());
    const ok = await log.logged("Cancel", () => {
      throw "Not connected";
    });
    expect(ok).toBe(false);
    expect(log.lines()[0].text).toBe("Cancel: Not connected");
  });
});
