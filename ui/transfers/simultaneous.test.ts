import { beforeEach, describe, expect, it, vi } from "vitest";

describe("simultaneous transfers setting", () => {
  beforeEach(() => {
    window.localStorage.clear();
    vi.resetModules();
  });

  it("reads only whole counts from 1 to 10, else the default of 2", async () => {
    const { parseSimultaneous } = await import("./simultaneous");
    const cases: [string | null, number][] = [
      [null, 2],
      ["1", 1],
      ["10", 10],
      [" 4 ", 4],
      ["0", 2],
      ["11", 2],
      ["2.5", 2],
      ["-3", 2],
      ["four", 2],
      ["", 2],
    ];
    for (const [text, want] of cases) expect(parseSimultaneous(text), String(text)).toBe(want);
  });

  it("keeps a choice across page loads and sends it with each connect", async () => {
    const { createSimultaneousSetting } = await import("./simultaneous");
    createSimultaneousSetting().set(6);
    const host = await import("../client/host");
    const invoke = vi.spyOn(host, "invoke").mockResolvedValue({});
    const reloaded = createSimultaneousSetting();
    expect(reloaded.value()).toBe(6);
    const backend = await import("../client/backend");
    const params = { protocol: "ftp", host: "h", port: 21, user: "u", password: "p" } as never;
    await backend.connect(params, reloaded.value());
    await backend.connect(params);
    expect(invoke.mock.calls.map((c) => c.slice(0, 2))).toEqual([
      ["connect", { params, simultaneousTransfers: 6 }],
      ["connect", { params }],
    ]);
  });
});
