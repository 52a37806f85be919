// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  bottomAt,
  clampBottom,
  clampFraction,
  DEFAULT_LAYOUT,
  fractionAt,
  maxBottom,
  parseLayout,
  splitterValue,
} from "./layout";

describe("parseLayout", () => {
  it.each([
    ["nothing stored", undefined, DEFAULT_LAYOUT],
    ["a text", "hello", DEFAULT_LAYOUT],
    ["a list", [0.3, 0.3, 300], DEFAULT_LAYOUT],
    ["null", null, DEFAULT_LAYOUT],
    ["all valid", { panes: 0.3, queue: 0.7, bottom: 300 }, { panes: 0.3, queue: 0.7, bottom: 300 }],
    ["panes of 1", { panes: 1, queue: 0.7, bottom: 300 }, { panes: 0.5, queue: 0.7, bottom: 300 }],
    ["panes of 0", { panes: 0, queue: 0.7 }, { panes: 0.5, queue: 0.7, bottom: 240 }],
    ["panes as text", { panes: "0.3", queue: 0.7 }, { panes: 0.5, queue: 0.7, bottom: 240 }],
    ["queue negative", { queue: -0.2 }, DEFAULT_LAYOUT],
    ["bottom of 89", { bottom: 89 }, DEFAULT_LAYOUT],
    ["bottom of 90.6", { bottom: 90.6 }, { ...DEFAULT_LAYOUT, bottom: 91 }],
    ["bottom infinite", { bottom: Infinity }, DEFAULT_LAYOUT],
    ["bottom NaN-like", { bottom: "300" }, DEFAULT_LAYOUT],
    ["unknown keys ignored", { panes: 0.4, extra: true }, { ...DEFAULT_LAYOUT, panes: 0.4 }],
  ])("%s", (_, raw, expected) => {
    expect(parseLayout(raw)).toEqual(expected);
  });
});

describe("clampFraction", () => {
  it.each([
    ["fits unchanged", 0.4, 1000, 340, 340, 0.4],
    ["raised to the first minimum", 0.1, 1000, 340, 340, 0.34],
    ["lowered to leave the second minimum", 0.9, 1000, 340, 340, 0.66],
    ["even when both minimums do not fit", 0.2, 680, 340, 340, 0.5],
    ["even when the row is narrower still", 0.9, 100, 340, 340, 0.5],
    ["queue: transfer panel minimum", 0, 1000, 260, 180, 0.26],
    ["queue: log minimum", 1, 1000, 260, 180, 0.82],
  ])("%s", (_, wanted, total, a, b, expected) => {
    expect(clampFraction(wanted, total, a, b)).toBeCloseTo(expected, 10);
  });

  it("keeps a row of at most 688 px (two minimum panes and the gutter) at half and half", () => {
    expect(clampFraction(0.2, 688 - 8, 340, 340)).toBe(0.5);
  });

  it("stops a drag to the far left where the local pane is 340 px wide", () => {
    const left = 8;
    const width = 1264;
    const f = clampFraction(fractionAt(0, left, width), width - 8, 340, 340);
    expect(f * (width - 8)).toBeCloseTo(340, 6);
  });
});

describe("row splitter", () => {
  const m = { rootBottom: 780, rootHeight: 780, titleBar: 0, connBar: 44 };

  it("maps the pointer to the bottom-row height", () => {
    expect(bottomAt(500, m)).toBe(780 - 8 - 500 - 4);
  });

  it("allows at most what leaves the panes row its 240 px", () => {
    expect(maxBottom(m)).toBe(780 - 0 - 44 - 8 - 16 - 8 - 240);
    expect(maxBottom({ ...m, titleBar: 34 })).toBe(780 - 34 - 44 - 8 - 16 - 8 - 240);
  });

  it.each([
    ["rounded", 200.4, 200],
    ["at least 90", 10, 90],
    ["at most the largest allowed", 5000, 464],
    ["a step up at the largest does not grow it", 464 + 16, 464],
  ])("%s", (_, wanted, expected) => {
    expect(clampBottom(wanted, m)).toBe(expected);
  });

  it("keeps the panes row's 240 px when heights are fractional", () => {
    expect(maxBottom({ ...m, connBar: 42.19 })).toBe(465);
  });

  it("never allows less than 90, even in a tiny window", () => {
    const tiny = { rootBottom: 300, rootHeight: 300, titleBar: 0, connBar: 44 };
    expect(maxBottom(tiny)).toBe(90);
    expect(clampBottom(500, tiny)).toBe(90);
  });
});

describe("splitterValue", () => {
  it.each([
    ["panes" as const, 0.333, 0, 33],
    ["queue" as const, 0.6, 0, 60],
    ["bottom" as const, 0, 780, 31],
    ["bottom" as const, 0, 100, 100],
  ])("%s", (kind, fraction, inner, expected) => {
    const l = { panes: fraction, queue: fraction, bottom: 240 };
    expect(splitterValue(kind, l, inner)).toBe(expected);
  });
});
