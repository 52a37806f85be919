import { createSignal, type Accessor } from "solid-js";
import { errorText } from "../client/errors";

/**
 * The page's own lines are info, ok or error; the host's are command (sent to
 * the server), reply (the server's answer), status (a step in words),
 * transfer (a transfer started or ended) and error.
 */
export type LogKind = "info" | "ok" | "error" | "command" | "reply" | "status" | "transfer";

/** Which lines the log shows: errors only, all but the server dialogue, or everything. */
export type LogFilter = "errors" | "normal" | "all";

/** True when a line of `kind` is shown under `filter`. */
export function shownUnder(filter: LogFilter, kind: LogKind): boolean {
  if (filter === "all") return true;
  if (filter === "errors") return kind === "error";
  return kind !== "command" && kind !== "reply";
}

const HOST_KINDS: readonly string[] = ["command", "reply", "status", "error", "transfer"];

/**
 * The kind and text of a host `log` event; null for a payload that is not
 * one (an unknown kind or a text that is not a string).
 */
export function hostLogLine(payload: unknown): { kind: LogKind; text: string } | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { kind, text } = payload as { kind?: unknown; text?: unknown };
  if (typeof kind !== "string" || !HOST_KINDS.includes(kind) || typeof text !== "string") return null;
  return { kind: kind as LogKind, text };
}

export interface LogLine {
  id: number;
  /** Milliseconds since the Unix epoch. */
  time: number;
  kind: LogKind;
  text: string;
}

export const LOG_LIMIT = 10_000;

/** How long lines given to `appendSoon` wait to be shown together. */
export const BATCH_MS = 50;

/** Adds lines and keeps only the newest `limit` lines. */
export function appendLines(lines: readonly LogLine[], added: readonly LogLine[], limit = LOG_LIMIT): LogLine[] {
  const all = lines.concat(added);
  return all.length > limit ? all.slice(all.length - limit) : all;
}

export interface ActivityLog {
  /** The lines, oldest first; at most `LOG_LIMIT`. */
  lines: Accessor<readonly LogLine[]>;
  /** Adds a line stamped with the next id and the current time. */
  append(kind: LogKind, text: string): void;
  /**
   * The same, shown together with the lines that follow within `BATCH_MS`:
   * the server dialogue can bring hundreds of lines a second, and the log is
   * redrawn once for them. `append` shows these first, so the order holds.
   */
  appendSoon(kind: LogKind, text: string): void;
  /**
   * Runs `action` under `label`. Resolves true when it succeeds; when it
   * fails, logs "<label>: <error text>" as an error line and resolves false.
   * Never rejects, so callers branch on the result instead of catching.
   */
  logged(label: string, action: () => Promise<unknown>): Promise<boolean>;
}

/** The window's activity log; ids count from 1 for the life of the log. */
export function createActivityLog(now: () => number = Date.now): ActivityLog {
  const [lines, setLines] = createSignal<readonly LogLine[]>([]);
  let nextId = 1;
  let pending: LogLine[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (pending.length === 0) return;
    const batch = pending;
    pending = [];
    setLines((prev) => appendLines(prev, batch));
  };
  const append = (kind: LogKind, text: string) => {
    flush();
    const line = { id: nextId++, time: now(), kind, text };
    setLines((prev) => appendLines(prev, [line]));
  };
  const appendSoon = (kind: LogKind, text: string) => {
    pending.push({ id: nextId++, time: now(), kind, text });
    // Only the newest lines could be shown anyway.
    if (pending.length > 2 * LOG_LIMIT) pending = pending.slice(pending.length - LOG_LIMIT);
    timer ??= setTimeout(flush, BATCH_MS);
  };
  const logged = async (label: string, action: () => Promise<unknown>) => {
    try {
      await action();
      return true;
    } catch (err) {
      append("error", `${label}: ${errorText(err)}`);
      return false;
    }
  };
  return { lines, append, appendSoon, logged };
}
