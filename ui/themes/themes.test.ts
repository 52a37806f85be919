import { describe, expect, it, vi } from "vitest";
import type { HostBridge } from "../client/host";
import { applyTheme, readTheme, THEMES } from "./themes";

function hostThemes(impl: (s: "light" | "dark" | null) => Promise<void> = async () => {}) {
  const setTheme = vi.fn(impl);
  window.__VINTREL__ = { window: { setTheme } } as unknown as HostBridge;
  return setTheme;
}

describe("readTheme", () => {
  it.each([
    [null, "rooftop"],
    ["dusk", "dusk"],
    ["system", "system"],
    ["Dusk", "rooftop"],
    ["<b>", "rooftop"],
  ])("stored %j reads as %j", (stored, expected) => {
    if (stored !== null) localStorage.setItem("vintrel.theme", stored);
    expect(readTheme()).toBe(expected);
  });

  it("lists nine themes in menu order", () => {
    expect(THEMES.map((t) => t.label)).toEqual([
      "Rooftop",
      "Match system",
      "Light",
      "Dark",
      "Midnight",
      "Forest",
      "Dusk",
      "Paper",
      "High contrast",
    ]);
  });
});

describe("applyTheme", () => {
  it.each([
    ["paper", "paper", "light"],
    ["contrast", "contrast", "dark"],
    ["nonsense", "rooftop", "dark"],
  ])("%s marks the root and sets the native theme", (id, mark, scheme) => {
    const setTheme = hostThemes();
    applyTheme(id);
    expect(document.documentElement.getAttribute("data-theme")).toBe(mark);
    expect(localStorage.getItem("vintrel.theme")).toBe(mark);
    expect(setTheme).toHaveBeenCalledWith(scheme);
  });

  it("removes the mark for Match system and lets the window follow the system", () => {
    const setTheme = hostThemes();
    applyTheme("dark");
    applyTheme("system");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(setTheme).toHaveBeenLastCalledWith(null);
  });

  it("previews without storing, and ignores native and storage failures", async () => {
    hostThemes(() => Promise.reject("no native themes"));
    applyTheme("forest", false);
    expect(localStorage.getItem("vintrel.theme")).toBeNull();
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    try {
      expect(() => applyTheme("dusk")).not.toThrow();
      expect(document.documentElement.getAttribute("data-theme")).toBe("dusk");
    } finally {
      set.mockRestore();
    }
    await Promise.resolve();
  });
});
