// What the shell does for the site manager: save a site (and its password),
// delete one. The whole list always goes to the host, which replaces the site
// file through a temporary file and drops keychain entries of sites that no
// longer keep a password.
import { errorText } from "../client/errors";
import type { Site } from "../client/types";
import { withSite } from "./siteForm";

export interface SiteActionPorts {
  sites(): readonly Site[];
  setSites(sites: Site[]): void;
  saveSites(sites: Site[]): Promise<unknown>;
  setSitePassword(id: string, password: string): Promise<unknown>;
  logged(label: string, action: () => Promise<unknown>): Promise<boolean>;
  append(kind: "info" | "ok", text: string): void;
}

export type SiteActions = ReturnType<typeof makeSiteActions>;

export function makeSiteActions(ports: SiteActionPorts) {
  /** Runs a logged action; yields null, or "label: reason" for the dialog to show as well. */
  async function attempt(label: string, action: () => Promise<unknown>): Promise<string | null> {
    let reason = "";
    const ok = await ports.logged(label, async () => {
      try {
        return await action();
      } catch (err) {
        reason = errorText(err);
        throw err;
      }
    });
    return ok ? null : `${label}: ${reason}`;
  }

  async function saveList(next: Site[]): Promise<string | null> {
    const failed = await attempt("Saving sites", () => ports.saveSites(next));
    if (failed === null) ports.setSites(next);
    return failed;
  }

  return {
    /**
     * Stores the password first (when asked), then the whole list. Yields
     * null when saved, else the reason (a locked keychain, a full disk).
     */
    async onSave(site: Site, password: string): Promise<string | null> {
      const withPassword = site.savePassword && password !== "";
      if (withPassword) {
        const failed = await attempt("Saving password", () => ports.setSitePassword(site.id, password));
        if (failed !== null) return failed;
      }
      const failed = await saveList(withSite(ports.sites(), site));
      if (failed !== null) return failed;
      ports.append("ok", `Saved site “${site.name}”${withPassword ? " (password in keychain)" : ""}`);
      return null;
    },

    async onDelete(site: Site): Promise<boolean> {
      if ((await saveList(ports.sites().filter((s) => s.id !== site.id))) !== null) return false;
      ports.append("info", `Deleted site “${site.name}”`);
      return true;
    },
  };
}
