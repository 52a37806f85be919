import { describe, expect, it } from "vitest";
import type { Site } from "../client/types";
import { makeSiteActions } from "./siteActions";
import { testSite } from "./testSites";

const s = (id: string, over: Partial<Site> = {}): Site => testSite({ id, name: id.toUpperCase(), ...over });

function setup(fail: { saveSites?: boolean; password?: boolean } = {}) {
  let sites: Site[] = [s("a"), s("b")];
  const calls: string[] = [];
  const log: string[] = [];
  const actions = makeSiteActions({
    sites: () => sites,
    setSites: (next) => (sites = next),
    saveSites: async (list) => {
      calls.push(`save ${list.map((x) => x.id).join(",")}`);
      if (fail.saveSites) throw "Permission denied (os error 13)";
    },
    setSitePassword: async (id, pw) => {
      calls.push(`password ${id} ${pw}`);
      if (fail.password) throw "keychain locked";
    },
    logged: async (label, action) => {
      try {
        await action();
        return true;
      } catch (e) {
        log.push(`error: ${label}: ${e}`);
        return false;
      }
    },
    append: (kind, text) => log.push(`${kind}: ${text}`),
  });
  return { actions, calls, log, sites: () => sites };
}

describe("saving sites", () => {
  it.each<[string, Site, string, string[], string]>([
    ["replaces in place", s("a", { name: "Renamed" }), "", ["save a,b"], "ok: Saved site “Renamed”"],
    ["appends a new site", s("c"), "", ["save a,b,c"], "ok: Saved site “C”"],
    [
      "stores a password first",
      s("c", { savePassword: true }),
      " pw ",
      ["password c  pw ", "save a,b,c"],
      "ok: Saved site “C” (password in keychain)",
    ],
    ["no keychain without a typed password", s("c", { savePassword: true }), "", ["save a,b,c"], "ok: Saved site “C”"],
    ["no keychain when not saving it", s("c"), "pw", ["save a,b,c"], "ok: Saved site “C”"],
  ])("%s", async (_n, site, password, calls, line) => {
    const t = setup();
    expect(await t.actions.onSave(site, password)).toBeNull();
    expect(t.calls).toEqual(calls);
    expect(t.log).toEqual([line]);
  });

  it("stops when the password cannot be stored", async () => {
    const t = setup({ password: true });
    expect(await t.actions.onSave(s("c", { savePassword: true }), "pw")).toBe("Saving password: keychain locked");
    expect(t.calls).toEqual(["password c pw"]);
    expect(t.log).toEqual(["error: Saving password: keychain locked"]);
    expect(t.sites()).toHaveLength(2);
  });

  it("keeps the list when the host cannot save it", async () => {
    const t = setup({ saveSites: true });
    expect(await t.actions.onSave(s("c"), "")).toBe("Saving sites: Permission denied (os error 13)");
    expect(await t.actions.onDelete(s("a"))).toBe(false);
    expect(t.sites().map((x) => x.id)).toEqual(["a", "b"]);
    expect(t.log).toEqual([
      "error: Saving sites: Permission denied (os error 13)",
      "error: Saving sites: Permission denied (os error 13)",
    ]);
  });

  it("deletes by saving the list without the site", async () => {
    const t = setup();
    expect(await t.actions.onDelete(s("a"))).toBe(true);
    expect(t.calls).toEqual(["save b"]);
    expect(t.sites().map((x) => x.id)).toEqual(["b"]);
    expect(t.log).toEqual(["info: Deleted site “A”"]);
  });
});
