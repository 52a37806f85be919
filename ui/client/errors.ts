/** A host-key failure of `connect`, recognised from its error text. */
export interface HostKeyError {
  /** True for a key that differs from the saved one, false for an unknown key. */
  changed: boolean;
  keyType: string;
  fingerprint: string;
  /** For a changed key: the fingerprint saved earlier, when the host could read it. */
  savedFingerprint?: string;
  /** For a changed key: the known_hosts file that holds the saved key. */
  knownHostsFile?: string;
}

/**
 * The display text of any failure value: a string is used unchanged, an Error
 * gives its message, anything else is written out as JSON. Never throws, so a
 * report of a failure cannot itself fail.
 */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  try {
    const json = JSON.stringify(err);
    // undefined, functions and symbols have no JSON form.
    return json === undefined ? String(err) : json;
  } catch {
    // A cyclic object or a BigInt cannot be written as JSON.
    return String(err);
  }
}

/**
 * Recognises "HOSTKEY_UNKNOWN|<type>|<fingerprint>" and
 * "HOSTKEY_CHANGED|<type>|<fingerprint>"; yields null for every other failure,
 * including those that merely mention a code later in the text or carry no
 * fingerprint. For a changed key, the host sends the saved key's fingerprint
 * and the file that holds it as details beside the text.
 */
export function hostKeyError(err: unknown): HostKeyError | null {
  const [code, keyType = "", fingerprint] = errorText(err).split("|");
  if (code !== "HOSTKEY_UNKNOWN" && code !== "HOSTKEY_CHANGED") return null;
  if (!fingerprint) return null;
  const out: HostKeyError = { changed: code === "HOSTKEY_CHANGED", keyType, fingerprint };
  if (out.changed && typeof err === "object" && err !== null) {
    const d = (err as { detail?: unknown }).detail;
    if (typeof d === "object" && d !== null) {
      const { savedFingerprint, knownHostsFile } = d as Record<string, unknown>;
      if (typeof savedFingerprint === "string" && savedFingerprint) out.savedFingerprint = savedFingerprint;
      if (typeof knownHostsFile === "string" && knownHostsFile) out.knownHostsFile = knownHostsFile;
    }
  }
  return out;
}

/** An FTPS certificate the system does not vouch for, from the details of a `connect` failure. */
export interface CertificateError {
  /** True when it is not the certificate trusted before for this host and port. */
  changed: boolean;
  host: string;
  port: number;
  subject: string;
  issuer: string;
  /** ISO 8601 times, UTC. */
  validFrom: string;
  validUntil: string;
  /** SHA-256, upper-case hex pairs joined by colons. */
  fingerprint: string;
  /** The fingerprint trusted before, for a changed certificate. */
  trustedFingerprint: string | null;
  /** The file where trusted certificates are kept, when the host named it. */
  file: string | null;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/**
 * Reads the certificate details the host sends beside the text of a refused
 * FTPS connect; null for every other failure, or details without a fingerprint.
 */
export function certificateError(err: unknown): CertificateError | null {
  if (typeof err !== "object" || err === null) return null;
  const d = (err as { detail?: unknown }).detail;
  if (typeof d !== "object" || d === null) return null;
  const r = d as Record<string, unknown>;
  if (r.kind !== "certificate" || (r.state !== "unknown" && r.state !== "changed")) return null;
  if (typeof r.fingerprint !== "string" || r.fingerprint === "") return null;
  return {
    changed: r.state === "changed",
    host: text(r.host),
    port: typeof r.port === "number" ? r.port : 0,
    subject: text(r.subject),
    issuer: text(r.issuer),
    validFrom: text(r.validFrom),
    validUntil: text(r.validUntil),
    fingerprint: r.fingerprint,
    trustedFingerprint: typeof r.trustedFingerprint === "string" ? r.trustedFingerprint : null,
    file: typeof r.file === "string" ? r.file : null,
  };
}
