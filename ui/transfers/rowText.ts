// What a transfer row shows: badge, status line, panel caption, and the
// geometry of its flight arc.
import { percent, sizeText } from "../client/format";
import { isRunning, type TransferRow } from "./tracker";

type RowFacts = Pick<TransferRow, "state" | "transferred" | "total" | "message" | "rate" | "files">;

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

const knownTotal = (r: Pick<TransferRow, "total">): number | null =>
  r.total !== null && r.total !== 0 ? r.total : null;

export function badgeText(r: RowFacts): string {
  switch (r.state) {
    case "active": {
      const total = knownTotal(r);
      return total === null ? sizeText(r.transferred) : `${percent(r.transferred, total)}%`;
    }
    case "done":
      return "Delivered";
    case "error":
      return "Failed";
    case "queued":
      return "Waiting";
    case "cancelled":
      return "Cancelled";
  }
}

export function statusText(r: RowFacts): string {
  switch (r.state) {
    case "active": {
      const total = knownTotal(r);
      const moved = total === null ? sizeText(r.transferred) : `${sizeText(r.transferred)} of ${sizeText(total)}`;
      const line = r.rate === null ? moved : `${moved} · ${sizeText(r.rate)}/s`;
      // A folder of small files moves few bytes: the count shows it is moving.
      const files = r.files ?? 0;
      return files > 1 ? `${line} · ${plural(files - 1, "file")} done` : line;
    }
    case "done": {
      const files = r.files ?? 0;
      return files > 1 ? `${sizeText(r.transferred)} · ${plural(files, "file")}` : sizeText(r.transferred);
    }
    case "error":
      return r.message ?? "The transfer failed";
    case "queued":
      return "Queued behind other transfers";
    case "cancelled":
      return "Stopped before it finished";
  }
}

/** The panel head's caption. */
export function panelCaption(rows: readonly Pick<TransferRow, "state">[]): string {
  const running = rows.filter((r) => isRunning(r.state)).length;
  if (running > 0) return `Flying ${running} ${running === 1 ? "item" : "items"}`;
  if (rows.length > 0 && rows.every((r) => r.state === "done")) return "All delivered";
  return "";
}

/** Progress along the arc, 0 to 1. */
export function progress(r: Pick<TransferRow, "state" | "transferred" | "total">): number {
  if (r.state === "done") return 1;
  const total = knownTotal(r);
  return total === null ? 0 : (percent(r.transferred, total) ?? 0) / 100;
}

// The route: a quadratic curve in a 100 x 26 drawing space.
const START = { x: 4, y: 23 };
const CONTROL = { x: 50, y: -3 };
const END = { x: 96, y: 23 };

export interface Point {
  x: number;
  y: number;
}

/** The route's point at p. */
export function pointAt(p: number): Point {
  const q = 1 - p;
  return {
    x: q * q * START.x + 2 * q * p * CONTROL.x + p * p * END.x,
    y: q * q * START.y + 2 * q * p * CONTROL.y + p * p * END.y,
  };
}

/** The route as an SVG path, mirrored for downloads. */
export function routePath(mirror: boolean): string {
  const x = (v: number) => (mirror ? 100 - v : v);
  return `M ${x(START.x)} ${START.y} Q ${x(CONTROL.x)} ${CONTROL.y} ${x(END.x)} ${END.y}`;
}

/** The flown part of the route, from the start to the point at p. */
export function trailPath(p: number, mirror: boolean): string {
  const x = (v: number) => (mirror ? 100 - v : v);
  const c = { x: START.x + p * (CONTROL.x - START.x), y: START.y + p * (CONTROL.y - START.y) };
  const e = pointAt(p);
  return `M ${x(START.x)} ${START.y} Q ${x(c.x)} ${c.y} ${x(e.x)} ${e.y}`;
}

/** The arc's accessible label. */
export function arcLabel(download: boolean, value: number): string {
  return `${download ? "Downloading from the server" : "Uploading to the server"}, ${value}%`;
}
