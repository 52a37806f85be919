import { describe, expect, it } from "vitest";
import { badgeText, panelCaption, pointAt, progress, routePath, statusText, trailPath } from "./rowText";
import type { TransferRow } from "./tracker";

const row = (over: Partial<TransferRow>): TransferRow => ({
  id: 1,
  direction: "upload",
  name: "a",
  to: null,
  state: "active",
  transferred: 0,
  total: null,
  current: null,
  message: null,
  rate: null,
  ...over,
});

describe("row texts", () => {
  it.each<[Partial<TransferRow>, string, string, number]>([
    [{ transferred: 512, total: 2048 }, "25%", "512 B of 2.0 KB", 0.25],
    [{ transferred: 1536, total: 2048, rate: 1024 }, "75%", "1.5 KB of 2.0 KB · 1.0 KB/s", 0.75],
    [{ transferred: 1536, total: null }, "1.5 KB", "1.5 KB", 0],
    [{ transferred: 1536, total: 0 }, "1.5 KB", "1.5 KB", 0],
    [{ transferred: 9, total: 3 }, "100%", "9 B of 3 B", 1],
    [{ state: "done", transferred: 2048, total: null }, "Delivered", "2.0 KB", 1],
    [{ state: "error", message: "550 No." }, "Failed", "550 No.", 0],
    [{ state: "error" }, "Failed", "The transfer failed", 0],
    [{ state: "queued" }, "Waiting", "Queued behind other transfers", 0],
    [{ state: "cancelled", transferred: 5, total: 10 }, "Cancelled", "Stopped before it finished", 0.5],
    [{ transferred: 0, total: 0, rate: 0, files: 38 }, "0 B", "0 B · 0 B/s · 37 files done", 0],
    [{ transferred: 0, files: 2 }, "0 B", "0 B · 1 file done", 0],
    [{ transferred: 3, files: 1 }, "3 B", "3 B", 0],
    [{ state: "done", transferred: 0, files: 38 }, "Delivered", "0 B · 38 files", 1],
  ])("%j", (over, badge, status, p) => {
    const r = row(over);
    expect([badgeText(r), statusText(r), progress(r)]).toEqual([badge, status, p]);
  });

  it.each<[TransferRow["state"][], string]>([
    [[], ""],
    [["active"], "Flying 1 item"],
    [["queued", "done", "active"], "Flying 2 items"],
    [["done", "done"], "All delivered"],
    [["done", "error"], ""],
  ])("caption of %j is %j", (states, want) => {
    expect(panelCaption(states.map((state) => ({ state })))).toBe(want);
  });
});

describe("flight arc", () => {
  it("runs from the start to the end through the curve", () => {
    expect(pointAt(0)).toEqual({ x: 4, y: 23 });
    expect(pointAt(1)).toEqual({ x: 96, y: 23 });
    expect(pointAt(0.5)).toEqual({ x: 50, y: 10 });
  });
  it("mirrors downloads", () => {
    expect(routePath(false)).toBe("M 4 23 Q 50 -3 96 23");
    expect(routePath(true)).toBe("M 96 23 Q 50 -3 4 23");
    expect(trailPath(0.5, true)).toBe("M 96 23 Q 73 10 50 10");
    expect(trailPath(1, false)).toBe(routePath(false));
  });
});
