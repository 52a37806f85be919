import { describe, expect, it } from "vitest";
import { makeRateMeter } from "./rate";
import { makeTransferTracker, type RowSink, type TransferRow } from "./tracker";

function mapSink(): RowSink & { order: number[]; all(): TransferRow[] } {
  const rows = new Map<number, TransferRow>();
  const order: number[] = [];
  return {
    order,
    get: (id) => rows.get(id),
    patch: (id, fields) => rows.set(id, { ...rows.get(id)!, ...fields }),
    insertTop: (row) => {
      rows.set(row.id, row);
      order.unshift(row.id);
    },
    all: () => order.map((id) => rows.get(id)!),
  };
}

function setup() {
  const rows = mapSink();
  const refreshed: string[] = [];
  const errors: string[] = [];
  const notes: string[] = [];
  let clock = 0;
  const tracker = makeTransferTracker({
    rows,
    now: () => clock,
    refresh: (side) => refreshed.push(side),
    appendError: (t) => errors.push(t),
    appendNote: (t) => notes.push(t),
  });
  const ev = (id: number, state: string, transferred = 0, extra: Record<string, unknown> = {}) =>
    tracker.handle({ id, state, transferred, total: null, current: null, message: null, ...extra });
  return { rows, refreshed, errors, notes, tracker, ev, tick: (ms: number) => (clock += ms) };
}

const upload = { direction: "upload" as const, name: "a.txt", to: "/pub" };
const download = { direction: "download" as const, name: "b.bin", to: "/home/me" };

describe("transfer events and the enqueue result meet once", () => {
  it("a job done before its enqueue call returns refreshes when the call returns", () => {
    const t = setup();
    t.ev(1, "queued");
    t.ev(1, "active", 5, { total: 10 });
    t.ev(1, "done", 10, { total: null });
    expect(t.refreshed).toEqual([]);
    expect(t.rows.get(1)).toMatchObject({ name: "Transfer", direction: null, state: "done", total: 10 });
    t.tracker.recordJob(1, download);
    expect(t.refreshed).toEqual(["local"]);
    expect(t.rows.get(1)).toMatchObject({ name: "b.bin", direction: "download", to: "/home/me" });
  });

  it("a job done after its enqueue call returned refreshes on the event", () => {
    const t = setup();
    t.ev(2, "queued");
    t.tracker.recordJob(2, upload);
    expect(t.refreshed).toEqual([]);
    t.ev(2, "done", 3);
    expect(t.refreshed).toEqual(["remote"]);
  });

  it("repeated or late events never refresh twice nor undo a final state", () => {
    const t = setup();
    t.tracker.recordJob(3, upload);
    t.ev(3, "active", 4, { total: 8 });
    t.ev(3, "queued");
    expect(t.rows.get(3)?.state).toBe("active");
    t.ev(3, "done", 8);
    t.ev(3, "done", 8);
    t.ev(3, "active", 2);
    t.ev(3, "error", 2, { message: "late" });
    expect(t.refreshed).toEqual(["remote"]);
    expect(t.errors).toEqual([]);
    expect(t.rows.get(3)).toMatchObject({ state: "done", transferred: 8 });
  });
});

describe("rows from events", () => {
  it('inserts unknown jobs at the top as "Transfer" and never logs their failures', () => {
    const t = setup();
    t.ev(7, "queued");
    t.ev(8, "error", 0, { message: "boom" });
    expect(t.rows.order).toEqual([8, 7]);
    expect(t.rows.get(8)).toMatchObject({ name: "Transfer", to: null, message: "boom" });
    expect(t.errors).toEqual([]);
  });

  it("logs the failure of a job this window queued", () => {
    const t = setup();
    t.tracker.recordJob(4, upload);
    t.ev(4, "error", 0, { message: "550 Permission denied." });
    expect(t.errors).toEqual(["Couldn't deliver a.txt: 550 Permission denied."]);
  });

  it("counts the files a folder job starts, once each, from the changes of current", () => {
    const t = setup();
    t.ev(6, "active", 0, { current: "/pub/a" });
    t.ev(6, "active", 0, { current: "/pub/a" });
    t.ev(6, "active", 0, { current: null });
    t.ev(6, "active", 0, { current: "/pub/b" });
    t.ev(6, "active", 0, { current: "/pub/c" });
    expect(t.rows.get(6)?.files).toBe(3);
  });

  it("keeps total and current when an event carries none, and clears the message", () => {
    const t = setup();
    t.ev(5, "active", 1, { total: 100, current: "/pub/a", message: "x" });
    t.ev(5, "active", 2, { total: null, current: null, message: null });
    expect(t.rows.get(5)).toMatchObject({ transferred: 2, total: 100, current: "/pub/a", message: null });
  });

  it.each([
    ["not an object", "done"],
    ["no id", { state: "done" }],
    ["text id", { id: "1", state: "done" }],
    ["unknown state", { id: 1, state: "exploded" }],
  ])("ignores an event with %s", (_n, payload) => {
    const t = setup();
    t.tracker.handle(payload);
    expect(t.rows.order).toEqual([]);
  });

  it("reads odd numbers and texts defensively", () => {
    const t = setup();
    t.tracker.handle({ id: 9, state: "active", transferred: "lots", total: -1, current: 3, message: {} });
    expect(t.rows.get(9)).toMatchObject({ transferred: 0, total: null, current: null, message: null });
  });

  it("shows a rate only after 0.25 s of an active job, keeps it while active, drops it after", () => {
    const t = setup();
    t.ev(6, "active", 0, { total: 1e6 });
    expect(t.rows.get(6)?.rate).toBeNull();
    t.tick(500);
    t.ev(6, "active", 1000);
    expect(t.rows.get(6)?.rate).toBe(2000);
    t.tick(100);
    t.ev(6, "active", 1500);
    expect(t.rows.get(6)?.rate).toBe(2000);
    t.ev(6, "done", 1e6);
    expect(t.rows.get(6)?.rate).toBeNull();
  });
});

describe("rate smoothing", () => {
  it("measures after 0.25 s and blends 0.7 old with 0.3 new", () => {
    let now = 1000;
    const m = makeRateMeter(() => now);
    const steps: [number, string, number, number | null][] = [
      // [advance ms, state, transferred, expected rate]
      [0, "active", 0, null], // first sample, no rate yet
      [200, "active", 500, null], // under 0.25 s: the sample's (missing) rate
      [300, "active", 1000, 2000], // 1000 B in 0.5 s
      [100, "active", 9000, 2000], // too soon: unchanged
      [150, "active", 1500, 0.7 * 2000 + 0.3 * 2000], // 500 B in the 0.25 s since the last sample
      [1000, "active", 11500, 0.7 * 2000 + 0.3 * 10000],
      [1000, "active", 100, 0.7 * 4400], // bytes going down count as none
      [0, "done", 100, null],
      [1000, "active", 100, null], // a new start after a final state
    ];
    for (const [advance, state, bytes, want] of steps) {
      now += advance;
      const got = m.update(1, state as "active", bytes);
      if (want === null) expect(got).toBeNull();
      else expect(got).toBeCloseTo(want, 6);
    }
  });

  it("keeps a separate sample per job", () => {
    let now = 0;
    const m = makeRateMeter(() => now);
    m.update(1, "active", 0);
    now = 1000;
    m.update(2, "active", 0);
    expect(m.update(1, "active", 4096)).toBe(4096);
    now = 1500;
    expect(m.update(2, "active", 100)).toBe(200);
  });
});

describe("what a folder job left out", () => {
  it("logs each skipped link once, from the final event, and ignores a malformed list", () => {
    const t = setup();
    t.tracker.recordJob(3, download);
    t.ev(3, "active", 0, { skipped: null });
    const lines = ['Skipped link "/d/up": it leads back to "/d", a folder this download is already in'];
    t.ev(3, "done", 1, { skipped: [...lines, 42] });
    t.ev(3, "done", 1, { skipped: lines }); // a repeat changes nothing
    expect(t.notes).toEqual(lines);
    expect(t.errors).toEqual([]);
    expect(t.rows.get(3)).toMatchObject({ state: "done" });
    t.ev(4, "done", 0, { skipped: "not a list" });
    expect(t.notes).toEqual(lines);
  });
});
