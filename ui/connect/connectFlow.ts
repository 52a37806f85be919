// The connect and disconnect flows, which every way of connecting goes through
// (the bar and the site manager). Written against narrow ports so the flow can
// be driven by fakes in tests and by the shell's context in the window.
import type { ConnParams, ConnectResult, Site } from "../client/types";
import { certificateError, errorText, hostKeyError } from "../client/errors";
import { serverUrl } from "../client/format";
import { connectingLine } from "./bar";
import { trustCertificate } from "./certTrust";
import { trustHostKey } from "./hostKeyTrust";

import type { LogKind } from "../shell/activityLog";

export interface ConnectPorts {
  connect(params: ConnParams): Promise<ConnectResult>;
  disconnect(sessionId: string): Promise<unknown>;
  append(kind: LogKind, text: string): void;
  /** Runs `action`; on failure logs "label: error" and yields false. */
  logged(label: string, action: () => Promise<unknown>): Promise<boolean>;
  confirm(title: string, body: string, ok?: string, danger?: boolean, cancel?: string | null): Promise<boolean>;
  setConnecting(on: boolean): void;
  /** Why the last connect failed, for the remote pane; null when it did not. */
  setFailure(text: string | null): void;
  /** Stores the session id and the connected site (none on disconnect). */
  setSession(session: { id: string; host: string; name?: string; url?: string } | null): void;
  /** Load a folder into a pane; null on success, the error text on failure. */
  loadLocal(path: string): Promise<string | null>;
  loadRemote(path: string): Promise<string | null>;
  clearRemote(): void;
  sessionId(): string | null;
}

/** Where "Landed at" says we are: the site's name and host, or the host. */
const where = (host: string, site?: Site): string => (site ? `${site.name} (${host})` : host);

/**
 * Connects with `params`. Never rejects: every failure ends in the log, and
 * the connecting flag is cleared whatever happens. `remoteDir` (from a link)
 * is opened in place of the login folder, as a site's server folder is.
 */
export async function runConnect(
  ports: ConnectPorts,
  params: ConnParams,
  site?: Site,
  remoteDir?: string,
): Promise<void> {
  ports.setConnecting(true);
  ports.setFailure(null);
  try {
    ports.append("info", connectingLine(params));
    let result: ConnectResult | null;
    try {
      result = await ports.connect(params);
    } catch (err) {
      const key = hostKeyError(err);
      const cert = key ? null : certificateError(err);
      if (key) result = await trustHostKey(ports, params, key);
      else if (cert) result = await trustCertificate(ports, params, cert);
      else throw err;
      if (result === null) return;
    }
    await landed(ports, params, result, site, remoteDir);
  } catch (err) {
    ports.append("error", `Connection failed: ${errorText(err)}`);
    ports.setFailure(errorText(err));
  } finally {
    ports.setConnecting(false);
  }
}

async function landed(ports: ConnectPorts, params: ConnParams, result: ConnectResult, site?: Site, linkDir?: string) {
  ports.setSession({ id: result.sessionId, host: params.host, name: site?.name, url: serverUrl(params) });
  if (result.welcome) ports.append("info", result.welcome);
  ports.append("ok", `Landed at ${where(params.host, site)}`);
  if (site?.localDir) {
    const failed = await ports.loadLocal(site.localDir);
    if (failed !== null) ports.append("error", `Local folder ${site.localDir}: ${failed}`);
  }
  const remoteDir = site?.remoteDir || linkDir;
  if (remoteDir) {
    const failed = await ports.loadRemote(remoteDir);
    if (failed === null) return;
    ports.append("error", `Server folder ${remoteDir}: ${failed}. Showing the login folder instead.`);
  }
  // A failure here shows in the remote pane's error box only.
  await ports.loadRemote(result.cwd);
}

/** Disconnects at once in the window, then tells the host and waits. */
export async function runDisconnect(ports: ConnectPorts): Promise<void> {
  const id = ports.sessionId();
  ports.setSession(null);
  ports.clearRemote();
  if (id !== null) await ports.logged("Disconnect", () => ports.disconnect(id));
  ports.append("info", "Disconnected");
}
