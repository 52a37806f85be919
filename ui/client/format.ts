const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/**
 * A byte count or a rate in bytes per second as "1.5 KB": binary units,
 * whole bytes, one decimal below 10 in larger units. Not a finite,
 * non-negative number gives empty text.
 */
export function sizeText(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0) return "";
  let n = value;
  let unit = 0;
  while (n >= 1024 && unit < UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  if (unit === 0) return `${Math.round(n)} B`;
  return `${n < 10 ? n.toFixed(1) : Math.round(n).toString()} ${UNITS[unit]}`;
}

let dateFormat: Intl.DateTimeFormat | undefined;
let timeFormat: Intl.DateTimeFormat | undefined;

/** An entry's modification time in the user's locale, without seconds; null gives empty text. */
export function dateText(modified: number | null | undefined): string {
  if (modified === null || modified === undefined || !Number.isFinite(modified)) return "";
  dateFormat ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "short",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
  });
  return dateFormat.format(new Date(modified));
}

/** Time of day of a log line, with seconds, as the locale writes it. */
export function timeText(at: number): string {
  timeFormat ??= new Intl.DateTimeFormat(undefined, { timeStyle: "medium" });
  return timeFormat.format(new Date(at));
}

/**
 * Whole percent of `transferred` out of `total`, at most 100; null when the
 * total is zero or unknown, so the caller chooses what to show instead.
 */
export function percent(transferred: number, total: number | null | undefined): number | null {
  if (!total) return null;
  return Math.min(100, Math.round((transferred / total) * 100));
}

/** The name an entry has on its disk or server, for joining and comparing (never for showing). */
export function exactName(e: { name: string; rawName?: string | null }): string {
  return e.rawName ?? e.name;
}

/**
 * Text from the host for showing: the lone surrogates that stand for bytes of
 * a name that is not UTF-8 become U+FFFD, as the host shows such names.
 */
export function shownText(text: string): string {
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");
}

/**
 * Text from the host with the bytes of a name that is not UTF-8 spelled out
 * as \xNN, so that names which show alike with U+FFFD can be told apart.
 */
export function bytesText(text: string): string {
  return shownText(
    text.replace(
      /(?<![\uD800-\uDBFF])[\uDC80-\uDCFF]/g,
      (c) => `\\x${(c.charCodeAt(0) - 0xdc00).toString(16).toUpperCase()}`,
    ),
  );
}

/**
 * An entry's size as exact decimal text. JSON.parse reads every number as a
 * double, which rounds integers above 2^53 - 1 (2^53 + 1 becomes 2^53), so
 * for those the host sends the digits beside the number.
 */
export function exactSize(e: { size: number; sizeText?: string | null }): string {
  return e.sizeText ?? String(e.size);
}

/**
 * Joins a server folder and a name with exactly one "/". Server paths are
 * always "/"-separated; local paths are never joined here (the host's
 * `local_join` knows the local rules).
 */
export function remoteJoin(dir: string, name: string): string {
  return dir.endsWith("/") ? dir + name : `${dir}/${name}`;
}

const DEFAULT_PORTS: Record<string, number> = { ftp: 21, ftps: 21, sftp: 22 };

/** A server's address as the start of a URL: "sftp://user@host:2222", the port left out when it is the usual one. */
export function serverUrl(p: { protocol: string; host: string; port: number; user: string }): string {
  const host = p.host.includes(":") && !p.host.startsWith("[") ? `[${p.host}]` : p.host;
  const user = p.user === "" ? "" : `${encodeURIComponent(p.user)}@`;
  const port = p.port === DEFAULT_PORTS[p.protocol] || !p.port ? "" : `:${p.port}`;
  return `${p.protocol}://${user}${host}${port}`;
}

/** The URL of a server path, each segment escaped (a name may hold "#", "?" or spaces). */
export function remoteUrl(base: string, path: string): string {
  const abs = path.startsWith("/") ? path : `/${path}`;
  return base + abs.split("/").map(encodeURIComponent).join("/");
}
