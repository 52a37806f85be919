/** Records exchanged with the host. Field names follow the wire records exactly. */

export type EntryKind = "file" | "dir" | "link";

export interface FileEntry {
  name: string;
  /** Full path; the entry's identity in selections and drags. */
  path: string;
  kind: EntryKind;
  size: number;
  /** Milliseconds since the Unix epoch, or null when the server gave no time. */
  modified: number | null;
  /**
   * The name exactly, when `name` (which is for showing) is not: a name that
   * is not valid UTF-8 shows with U+FFFD, and here each of its bytes is the
   * lone surrogate U+DC00 + byte, which the host turns back into that byte.
   * `path` always has this exact form. Null or absent otherwise.
   */
  rawName?: string | null;
  /** `size` as exact decimal text when it is above 2^53 - 1, where a number is rounded; else null or absent. */
  sizeText?: string | null;
}

export interface Listing {
  /** The folder actually listed, as the host spells it. */
  path: string;
  /** The parent folder, or null at a root. */
  parent: string | null;
  /** Entries in display order (folders first, then by lower-cased name). */
  entries: FileEntry[];
}

export type ProtocolId = "ftp" | "ftps" | "sftp";

export interface ConnParams {
  protocol: ProtocolId | string;
  host: string;
  port: number;
  user: string;
  password: string;
  keyPath: string | null;
  acceptInvalidCerts: boolean;
  passive: boolean;
  siteId: string | null;
  /** Only on the retry after the user trusted an unknown SSH host key. */
  trustHostKey?: string;
  /** Only on the retry after the user trusted an FTPS certificate (its SHA-256 fingerprint). */
  trustCertificate?: string;
}

export interface ConnectResult {
  sessionId: string;
  welcome?: string | null;
  cwd: string;
}

export interface Site {
  id: string;
  name: string;
  host: string;
  port: number;
  user: string;
  protocol?: ProtocolId | string | null;
  keyPath: string | null;
  acceptInvalidCerts: boolean;
  passive: boolean;
  remoteDir: string | null;
  localDir: string | null;
  savePassword: boolean;
}

export type TransferState = "queued" | "active" | "done" | "error" | "cancelled";

export interface TransferEvent {
  id: number;
  state: TransferState;
  transferred: number;
  total: number | null;
  current: string | null;
  message: string | null;
  /** On a job's final event: what a folder job left out and why, one line each; null or absent when nothing. */
  skipped?: string[] | null;
}

export type TransferDirection = "upload" | "download";

export type Side = "local" | "remote";
