import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { createLayoutStore } from "./layoutStore";

const KEY = "vintrel.layout";

describe("layout store", () => {
  it.each([
    ["garbage", "{not json", { panes: 0.5, queue: 0.6, bottom: 240 }],
    ["a number", "12", { panes: 0.5, queue: 0.6, bottom: 240 }],
    ["mixed fields", '{"panes":0.25,"queue":"x","bottom":89}', { panes: 0.25, queue: 0.6, bottom: 240 }],
  ])("reads %s field by field", (_, stored, expected) => {
    localStorage.setItem(KEY, stored);
    const store = createRoot(() => createLayoutStore());
    expect(store.get()).toEqual(expected);
  });

  it("writes only when asked, and reset stores the default unclamped", () => {
    const store = createRoot(() => createLayoutStore());
    store.set({ panes: 0.3 }, false);
    expect(localStorage.getItem(KEY)).toBeNull();
    store.save();
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ panes: 0.3, queue: 0.6, bottom: 240 });
    store.set({ bottom: 400 }, true);
    store.reset("panes");
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual({ panes: 0.5, queue: 0.6, bottom: 400 });
  });

  it("keeps working when the storage refuses reads and writes", () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    try {
      const store = createRoot(() => createLayoutStore());
      expect(store.get()).toEqual({ panes: 0.5, queue: 0.6, bottom: 240 });
      expect(() => store.set({ panes: 0.4 }, true)).not.toThrow();
      expect(store.layout().panes).toBe(0.4);
    } finally {
      get.mockRestore();
      set.mockRestore();
    }
  });
});
