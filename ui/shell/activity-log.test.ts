// @vitest-environment node
import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { createActivityLog, hostLogLine, shownUnder } from "./activity-log";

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

  it.each([
    ["errors", ["error"]],
    ["normal", ["info", "ok", "error", "status", "transfer"]],
    ["all", ["info", "ok", "error", "command", "reply", "status", "transfer"]],
  ] as const)("the %s filter shows %j", (filter, kinds) => {
    const all = ["info", "ok", "error", "command", "reply", "status", "transfer"] as const;
    expect(all.filter((k) => shownUnder(filter, k))).toEqual(kinds);
  });

  it.each([
    [{ kind: "command", text: "PASS ********", job: null }, { kind: "command", text: "PASS ********" }],
    [{ kind: "transfer", text: "Upload of /a finished", job: 3 }, { kind: "transfer", text: "Upload of /a finished" }],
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
