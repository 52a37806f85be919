// The connection bar's form and the rules that turn it into connection
// parameters. Pure: no signals, no host calls, so every rule is testable as a
// table of cases.
import type { ConnParams, ProtocolId, Site } from "../client/types";
import { PROTOCOLS, protocolLabel } from "../client/protocols";
import type { SiteManagerRequest } from "../shell/appContext";

export interface BarForm {
  /** The saved site picked in the site selector; empty for quick connect. */
  siteId: string;
  protocol: ProtocolId;
  host: string;
  /** 0 while the port field is empty. */
  port: number;
  user: string;
  /** Password, or the key passphrase for SFTP with a key file. */
  password: string;
  keyPath: string;
  acceptInvalidCerts: boolean;
  passive: boolean;
}

export const initialBarForm = (): BarForm => ({
  siteId: "",
  protocol: "ftp",
  host: "",
  port: 21,
  user: "",
  password: "",
  keyPath: "",
  acceptInvalidCerts: false,
  passive: true,
});

/** The protocol's default port: 22 for SFTP, 21 for FTP and FTPS. */
export function defaultPort(protocol: string): number {
  return PROTOCOLS.find((p) => p.id === protocol)?.port ?? 21;
}

const DEFAULT_PORTS = new Set(PROTOCOLS.map((p) => p.port));

/**
 * The port after switching to `protocol`: an empty port (0) or one of the
 * table's default ports follows the protocol; a port the user chose stays.
 */
export function portAfterProtocolChange(port: number, protocol: ProtocolId): number {
  return port === 0 || DEFAULT_PORTS.has(port) ? defaultPort(protocol) : port;
}

/** The form with another protocol, its port moved by the port rule. */
export function withProtocol<F extends { port: number; protocol: ProtocolId }>(form: F, protocol: ProtocolId): F {
  return { ...form, port: portAfterProtocolChange(form.port, protocol), protocol };
}

/** Reads the port field: empty or unreadable text counts as 0. */
export function parsePortField(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** A site's protocol as a selector value; a site without one is FTP. */
export function protocolOf(site: Pick<Site, "protocol">): ProtocolId {
  return PROTOCOLS.find((p) => p.id === site.protocol)?.id ?? "ftp";
}

export function pickedSite(form: BarForm, sites: readonly Site[]): Site | undefined {
  return form.siteId === "" ? undefined : sites.find((s) => s.id === form.siteId);
}

/**
 * True when the form still describes its picked site: the site's address,
 * user, protocol and key file equal what is typed (trimmed). Certificates,
 * passive mode and password take no part.
 */
export function matchesSite(form: BarForm, site: Site | undefined): site is Site {
  if (!site) return false;
  const key = form.protocol === "sftp" ? form.keyPath.trim() : "";
  return (
    site.host === form.host.trim() &&
    site.port === form.port &&
    site.user === form.user.trim() &&
    (site.protocol || "ftp") === form.protocol &&
    (site.keyPath ?? "") === key
  );
}

/** True when the host will fill in the password saved for the picked site. */
export function usesSavedPassword(form: BarForm, sites: readonly Site[]): boolean {
  const site = pickedSite(form, sites);
  return matchesSite(form, site) && site.savePassword === true;
}

/** The `ConnParams` the bar sends to `connect`. */
export function barParams(form: BarForm, sites: readonly Site[]): ConnParams {
  const key = form.keyPath.trim();
  return {
    protocol: form.protocol,
    host: form.host.trim(),
    port: form.port === 0 ? defaultPort(form.protocol) : form.port,
    user: form.user.trim(),
    // Passwords may begin or end with blanks; send exactly what was typed.
    password: form.password,
    keyPath: form.protocol === "sftp" && key !== "" ? key : null,
    acceptInvalidCerts: form.protocol === "ftps" && form.acceptInvalidCerts,
    passive: form.passive,
    siteId: matchesSite(form, pickedSite(form, sites)) ? form.siteId : null,
  };
}

/**
 * The form after picking a site (or "Quick connect" with an empty id): all
 * fields back to their initial values except `passive`, then the site's.
 */
export function formForSite(current: BarForm, sites: readonly Site[], id: string): BarForm {
  const base: BarForm = { ...initialBarForm(), passive: current.passive };
  const site = id === "" ? undefined : sites.find((s) => s.id === id);
  if (!site) return base;
  return {
    ...base,
    siteId: site.id,
    host: site.host,
    port: site.port,
    user: site.user,
    protocol: protocolOf(site),
    keyPath: site.keyPath ?? "",
    acceptInvalidCerts: site.acceptInvalidCerts,
    passive: site.passive,
  };
}

/** The site manager request of the bar's Save button ("Save…" / "Edit site…"). */
export function saveRequest(form: BarForm, sites: readonly Site[]): SiteManagerRequest {
  const site = pickedSite(form, sites);
  const p = barParams(form, sites);
  const draft = {
    ...(site ?? {}),
    id: site?.id ?? "",
    protocol: p.protocol,
    host: p.host,
    port: p.port,
    user: p.user,
    keyPath: p.keyPath,
    acceptInvalidCerts: p.acceptInvalidCerts,
    passive: p.passive,
    password: form.password,
  };
  if (!site) return { draft };
  if (matchesSite(form, site) && form.password === "") return { selectId: site.id };
  return { selectId: site.id, draft };
}

/** Example host name of the host placeholders. */
export const exampleHost = (protocol: string): string => `${protocol === "sftp" ? "sftp" : "ftp"}.example.com`;

/** Sites as the site selector lists them: by name in the locale's order. */
export function sitesByName(sites: readonly Site[]): Site[] {
  const collator = new Intl.Collator(undefined, { sensitivity: "base" });
  return [...sites].sort((a, b) => collator.compare(a.name, b.name));
}

/** The log line that opens a connect flow. */
export const connectingLine = (p: Pick<ConnParams, "host" | "port" | "protocol">): string =>
  `Connecting to ${p.host}:${p.port} over ${protocolLabel(p.protocol)}…`;
