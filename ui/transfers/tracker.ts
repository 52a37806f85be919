// The transfer rows' bookkeeping: the handler of the host's `transfer` events
// and the job info the transfer flow records once `enqueue_transfer` returns.
//
// A job's first events (even its "done") can arrive before its enqueue call has
// returned the id. The two sides meet through the job info and the
// early-finished set: whichever comes second completes the row and refreshes
// the receiving pane, so each finished job refreshes it exactly once.
import type { Side, TransferDirection as Direction, TransferEvent, TransferState } from "../client/types";
import { makeRateMeter } from "./rate";

export type { Direction, Side };

export interface TransferRow {
  id: number;
  direction: Direction | null;
  name: string;
  to: string | null;
  state: TransferState;
  transferred: number;
  total: number | null;
  current: string | null;
  message: string | null;
  rate: number | null;
  /** How many files the job has started, counted from the changes of `current` (a folder job's progress). */
  files?: number;
}

export interface JobInfo {
  direction: Direction;
  name: string;
  to: string;
  /** The enqueue call's paths, so that a failed job can be queued again. */
  request?: { localPath: string; remotePath: string; isDir: boolean; resume?: boolean };
}

/** Where the rows live: a plain map in tests, a store in the panel. */
export interface RowSink {
  get(id: number): TransferRow | undefined;
  patch(id: number, fields: Partial<TransferRow>): void;
  insertTop(row: TransferRow): void;
}

export interface TrackerPorts {
  rows: RowSink;
  /** Monotonic clock, milliseconds. */
  now(): number;
  /** Lists the pane's current folder again. */
  refresh(side: Side): void;
  appendError(text: string): void;
  /** Adds a line that is no failure but needs the user's eye. */
  appendNote(text: string): void;
}

export interface TransferTracker {
  /** Handles one `transfer` event payload, whatever its shape. */
  handle(payload: unknown): void;
  /** Records a job the flow queued; call when its enqueue call returned. */
  recordJob(id: number, info: JobInfo): void;
  /** What was recorded for a job, if anything. */
  jobInfo(id: number): JobInfo | undefined;
}

export const receivingSide = (direction: Direction): Side => (direction === "upload" ? "remote" : "local");

const STATES: readonly TransferState[] = ["queued", "active", "done", "error", "cancelled"];

/** Queued, then active, then one final state: later steps are never undone. */
const stage = (s: TransferState): number => (s === "queued" ? 0 : s === "active" ? 1 : 2);

export const isRunning = (s: TransferState): boolean => s === "queued" || s === "active";

const count = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The event as a `TransferEvent`, or null when it names no job or no known state. */
export function readEvent(payload: unknown): TransferEvent | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.id !== "number" || !Number.isSafeInteger(p.id)) return null;
  if (!STATES.includes(p.state as TransferState)) return null;
  return {
    id: p.id,
    state: p.state as TransferState,
    transferred: count(p.transferred) ?? 0,
    total: count(p.total),
    current: text(p.current),
    message: text(p.message),
    skipped: Array.isArray(p.skipped) ? p.skipped.filter((s): s is string => typeof s === "string") : null,
  };
}

export function makeTransferTracker(ports: TrackerPorts): TransferTracker {
  const jobs = new Map<number, JobInfo>();
  const earlyFinished = new Set<number>();
  const meter = makeRateMeter(ports.now);

  function handle(payload: unknown) {
    const ev = readEvent(payload);
    if (!ev) return;
    const row = ports.rows.get(ev.id);
    // An event that arrives after a later one (or after the job ended) would
    // drag the row back to an earlier state and, for a repeated "done",
    // refresh the pane twice; the row keeps what it already knows.
    if (row && (stage(row.state) === 2 || stage(ev.state) < stage(row.state))) return;

    const info = jobs.get(ev.id);
    if (ev.state === "done") {
      if (info) ports.refresh(receivingSide(info.direction));
      else earlyFinished.add(ev.id);
    }
    if (ev.state === "error" && info) {
      ports.appendError(`Couldn't deliver ${info.name}: ${ev.message ?? "The transfer failed"}`);
    }
    // Links a folder download left out (loops, broken targets): the job went on without them.
    for (const line of ev.skipped ?? []) ports.appendNote(line);
    const rate = meter.update(ev.id, ev.state, ev.transferred);

    if (row) {
      ports.rows.patch(ev.id, {
        state: ev.state,
        transferred: ev.transferred,
        total: ev.total ?? row.total,
        current: ev.current ?? row.current,
        files: ev.current !== null && ev.current !== row.current ? (row.files ?? 0) + 1 : row.files,
        message: ev.message,
        rate: rate ?? (ev.state === "active" ? row.rate : null),
      });
      return;
    }
    ports.rows.insertTop({
      id: ev.id,
      direction: info?.direction ?? null,
      name: info?.name ?? "Transfer",
      to: info?.to ?? null,
      state: ev.state,
      transferred: ev.transferred,
      total: ev.total,
      current: ev.current,
      files: ev.current !== null ? 1 : 0,
      message: ev.message,
      rate,
    });
  }

  function recordJob(id: number, info: JobInfo) {
    jobs.set(id, info);
    if (ports.rows.get(id)) ports.rows.patch(id, { direction: info.direction, name: info.name, to: info.to });
    if (earlyFinished.delete(id)) ports.refresh(receivingSide(info.direction));
  }

  return { handle, recordJob, jobInfo: (id) => jobs.get(id) };
}
