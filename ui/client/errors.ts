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
 * "HOSTKEY_CHANGED|<type>|<fingerprint>[|<saved fingerprint>|<file>]"; yields null for every other failure,
 * including those that merely mention a code later in the text or carry no
 * fingerprint.
 */
export function hostKeyError(err: unknown): HostKeyError | null {
  const fields = errorText(err).split("|");
  const [code, keyType = "", fingerprint] = fields;
  if (code !== "HOSTKEY_UNKNOWN" && code !== "HOSTKEY_CHANGED") return null;
  if (!fingerprint) return null;
  const out: HostKeyError = { changed: code === "HOSTKEY_CHANGED", keyType, fingerprint };
  // A changed key may name the saved key and its file; a path may hold "|".
  if (out.changed && fields[3]) out.savedFingerprint = fields[3];
  if (out.changed && fields.length > 4) out.knownHostsFile = fields.slice(4).join("|");
  return out;
}
