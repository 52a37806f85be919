// The site manager's form and its rules: loading, display name, validation,
// duplication, order and search. Pure; the manager component stays thin.
import type { ProtocolId, Site } from "../client/types";
import { PROTOCOLS } from "../client/protocols";
import { protocolOf } from "../connect/bar";
import type { SiteManagerRequest } from "../shell/appContext";

/** A site being edited: the record, a known protocol, and the typed password. */
export interface SiteForm extends Omit<Site, "protocol"> {
  protocol: ProtocolId;
  password: string;
}

export const blankForm = (): SiteForm => ({
  id: "",
  name: "",
  host: "",
  port: 21,
  user: "",
  protocol: "ftp",
  keyPath: null,
  acceptInvalidCerts: false,
  passive: true,
  remoteDir: null,
  localDir: null,
  savePassword: false,
  password: "",
});

type Draft = NonNullable<SiteManagerRequest["draft"]>;

/** The blank form overlaid with a site or draft. A saved site never brings a password. */
export function formFrom(source: Partial<Site> & { password?: string } = {}): SiteForm {
  const form = blankForm();
  for (const key of Object.keys(form) as (keyof SiteForm)[]) {
    const value = (source as Record<string, unknown>)[key];
    if (value !== undefined) (form as unknown as Record<string, unknown>)[key] = value;
  }
  // A record from an old site file may have no protocol at all.
  form.protocol = protocolOf(source);
  form.password = source.password ?? "";
  return form;
}

/** "user@host", the host alone, or empty text without a host. */
export function displayName(form: Pick<SiteForm, "user" | "host">): string {
  const host = form.host.trim();
  const user = form.user.trim();
  if (host === "") return "";
  return user === "" ? host : `${user}@${host}`;
}

/** "Key passphrase" for SFTP with a key file, else "Password". */
export const keyWording = (form: Pick<SiteForm, "protocol" | "keyPath">): string =>
  form.protocol === "sftp" && (form.keyPath ?? "").trim() !== "" ? "Key passphrase" : "Password";

export function passwordPlaceholder(selected: Site | undefined, form: Pick<SiteForm, "savePassword">): string {
  if (!form.savePassword) return "Asked each time (not saved)";
  return selected?.savePassword ? "Saved in keychain. Type to replace" : "Enter the password to save";
}

/** The small badge of a site row: the first word of the protocol's label. */
export const protocolBadge = (protocol: string | null | undefined): string =>
  (PROTOCOLS.find((p) => p.id === (protocol ?? "ftp"))?.label ?? String(protocol)).split(" ")[0];

const nameOrder = new Intl.Collator(undefined, { sensitivity: "base" });

/** Sites by name in the locale's order, ignoring case and accents. */
export const sortSites = (sites: readonly Site[]): Site[] =>
  [...sites].sort((a, b) => nameOrder.compare(a.name, b.name));

/** The sites, in site order, whose "name user@host" contains the search text. */
export function filterSites(sites: readonly Site[], search: string): Site[] {
  const needle = search.trim().toLowerCase();
  return sortSites(sites).filter((s) => `${s.name} ${s.user}@${s.host}`.toLowerCase().includes(needle));
}

export type Validated = { site: Site; message?: undefined } | { site?: undefined; message: string };

const trimmedOrNull = (v: string | null): string | null => {
  const t = (v ?? "").trim();
  return t === "" ? null : t;
};

/** Turns the form into a `Site`, or the message that says why it can't be one. */
export function validate(form: SiteForm, selectedId: string, newId: () => string): Validated {
  const host = form.host.trim();
  const user = form.user.trim();
  if (host === "") return { message: "Enter a host name." };
  if (form.protocol === "sftp" && user === "") return { message: "SFTP needs a username." };
  return {
    site: {
      id: selectedId !== "" ? selectedId : newId(),
      name: form.name.trim() || displayName(form),
      host,
      port: form.port === 0 ? (form.protocol === "sftp" ? 22 : 21) : form.port,
      user,
      protocol: form.protocol,
      keyPath: form.protocol === "sftp" ? trimmedOrNull(form.keyPath) : null,
      acceptInvalidCerts: form.protocol === "ftps" && form.acceptInvalidCerts,
      passive: form.passive,
      remoteDir: trimmedOrNull(form.remoteDir),
      localDir: trimmedOrNull(form.localDir),
      savePassword: form.savePassword,
    },
  };
}

/** The form of an unsaved copy of a validated site. */
export function duplicateOf(site: Site): SiteForm {
  return { ...formFrom(site), id: "", name: `${site.name} copy`, savePassword: false, password: "" };
}

export interface ManagerStart {
  selectedId: string;
  form: SiteForm;
  dirty: boolean;
}

/** The manager's first state, from the request that opened it. */
export function initialState(request: SiteManagerRequest | null | undefined, sites: readonly Site[]): ManagerStart {
  const chosen = request?.selectId ? sites.find((s) => s.id === request.selectId) : undefined;
  const draft: Draft | undefined = request?.draft;
  if (chosen && draft) {
    return {
      selectedId: chosen.id,
      form: formFrom({ ...chosen, ...draft, id: chosen.id, name: chosen.name }),
      dirty: true,
    };
  }
  if (chosen) return { selectedId: chosen.id, form: formFrom(chosen), dirty: false };
  if (draft) return { selectedId: "", form: formFrom({ ...draft, id: "" }), dirty: (draft.host ?? "") !== "" };
  const first = sortSites(sites)[0];
  return first
    ? { selectedId: first.id, form: formFrom(first), dirty: false }
    : { selectedId: "", form: blankForm(), dirty: false };
}

/** The list after saving `site`: replaced in place, or appended. */
export function withSite(sites: readonly Site[], site: Site): Site[] {
  return sites.some((s) => s.id === site.id) ? sites.map((s) => (s.id === site.id ? site : s)) : [...sites, site];
}
