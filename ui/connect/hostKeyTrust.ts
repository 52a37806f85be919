// The host-key trust step of the connect flow: a changed SSH host key is
// refused outright; an unknown one is shown to the user and, when trusted,
// sent back as `trustHostKey` on a second connect, which makes the host save it.
import type { ConnParams, ConnectResult } from "../client/types";
import type { HostKeyError } from "../client/errors";
import type { ConnectPorts } from "./connectFlow";

export const changedKeyTitle = "Server identity changed. Connection refused.";

export const changedKeyBody = (host: string, key: HostKeyError): string =>
  `The SSH host key for ${host} no longer matches the one saved earlier. This can mean the server ` +
  `was reinstalled, or that someone is intercepting the connection. New key: ${key.keyType} ` +
  `${key.fingerprint}. Check with the server's administrator. If the change is expected, remove ` +
  `the old entry for this host from Vintrel FTP's known_hosts file (in the app's config folder) ` +
  `or from ~/.ssh/known_hosts.` +
  savedKeyLine(key);

/** Where the saved key is and what it was, when the host could tell. */
function savedKeyLine(key: HostKeyError): string {
  if (!key.savedFingerprint && !key.knownHostsFile) return "";
  const was = key.savedFingerprint ? ` Saved key: ${key.keyType} ${key.savedFingerprint}.` : "";
  const where = key.knownHostsFile ? ` It is saved in ${key.knownHostsFile}.` : "";
  return was + where;
}

export const unknownKeyBody = (key: HostKeyError): string =>
  `This is the first time Vintrel FTP has connected to this server. Its ${key.keyType} key ` +
  `fingerprint is ${key.fingerprint}. If it matches what the server's administrator gave you, ` +
  `trust it. Vintrel FTP will remember it and warn you if it ever changes.`;

/**
 * Yields the result of the trusted second connect, or null when the flow ends
 * here (changed key, or the user did not trust it). A failing second connect
 * rejects with its error and is not examined for host-key errors again.
 */
export async function trustHostKey(
  ports: Pick<ConnectPorts, "append" | "confirm" | "connect">,
  params: ConnParams,
  key: HostKeyError,
): Promise<ConnectResult | null> {
  const host = params.host;
  if (key.changed) {
    ports.append(
      "error",
      `${host} presented a DIFFERENT host key than before (${key.keyType} ${key.fingerprint}). Connection refused.`,
    );
    // A notice: there is nothing to choose, so it has one button.
    await ports.confirm(changedKeyTitle, changedKeyBody(host, key), "OK", false, null);
    return null;
  }
  const trusted = await ports.confirm(`Trust ${host}?`, unknownKeyBody(key), "Trust and connect");
  if (!trusted) {
    ports.append("info", "Connection cancelled: host key not trusted");
    return null;
  }
  const result = await ports.connect({ ...params, trustHostKey: key.fingerprint });
  ports.append("info", `Saved host key for ${host}: ${key.fingerprint}`);
  return result;
}
