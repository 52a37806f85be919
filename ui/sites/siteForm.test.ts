import { describe, expect, it } from "vitest";
import type { Site } from "../client/types";
import {
  blankForm,
  displayName,
  duplicateOf,
  filterSites,
  formFrom,
  initialState,
  keyWording,
  passwordPlaceholder,
  protocolBadge,
  validate,
  type SiteForm,
} from "./siteForm";
import { testSite } from "./testSites";

const site = (over: Partial<Site>): Site => testSite({ host: "h", ...over });
const form = (over: Partial<SiteForm>): SiteForm => ({ ...blankForm(), ...over });
const newId = () => "new-uuid";

describe("validation", () => {
  it.each<[string, Partial<SiteForm>, string]>([
    ["empty host", { host: "   " }, "Enter a host name."],
    ["SFTP without user", { host: "h", protocol: "sftp", user: "  " }, "SFTP needs a username."],
  ])("refuses %s", (_n, over, message) => {
    expect(validate(form(over), "", newId)).toEqual({ message });
  });

  it.each<[string, Partial<SiteForm>, string, Partial<Site>]>([
    ["a new site gets a new id", { host: "h" }, "", { id: "new-uuid" }],
    ["a selected site keeps its id", { host: "h" }, "old", { id: "old" }],
    [
      "trims and names by user@host",
      { host: " h ", user: " u ", name: "  " },
      "",
      { host: "h", user: "u", name: "u@h" },
    ],
    ["names by host alone", { host: "h" }, "", { name: "h" }],
    ["keeps a typed name, trimmed", { host: "h", name: " Office " }, "", { name: "Office" }],
    ["port 0 is 21 for FTP", { host: "h", port: 0 }, "", { port: 21 }],
    ["port 0 is 22 for SFTP", { host: "h", user: "u", port: 0, protocol: "sftp" }, "", { port: 22 }],
    ["key path for SFTP only", { host: "h", user: "u", protocol: "sftp", keyPath: " k " }, "", { keyPath: "k" }],
    ["blank key path is null", { host: "h", user: "u", protocol: "sftp", keyPath: "  " }, "", { keyPath: null }],
    ["no key path for FTP", { host: "h", keyPath: "k" }, "", { keyPath: null }],
    [
      "trust any cert only for FTPS",
      { host: "h", protocol: "ftps", acceptInvalidCerts: true },
      "",
      { acceptInvalidCerts: true },
    ],
    ["no trust any cert for FTP", { host: "h", acceptInvalidCerts: true }, "", { acceptInvalidCerts: false }],
    [
      "folders trimmed, blank ones null",
      { host: "h", remoteDir: " /srv ", localDir: " " },
      "",
      { remoteDir: "/srv", localDir: null },
    ],
  ])("%s", (_n, over, selected, want) => {
    expect(validate(form(over), selected, newId).site).toMatchObject(want);
  });

  it("never carries the password into the site", () => {
    expect(validate(form({ host: "h", password: "pw", savePassword: true }), "", newId).site).not.toHaveProperty(
      "password",
    );
  });
});

describe("form wording", () => {
  it.each<[Partial<SiteForm>, string]>([
    [{ host: " h ", user: " u " }, "u@h"],
    [{ host: "h" }, "h"],
    [{ host: " ", user: "u" }, ""],
  ])("display name of %j is %j", (over, want) => expect(displayName(form(over))).toBe(want));

  it.each<[Partial<SiteForm>, string]>([
    [{ protocol: "sftp", keyPath: "k" }, "Key passphrase"],
    [{ protocol: "sftp", keyPath: "  " }, "Password"],
    [{ protocol: "ftp", keyPath: "k" }, "Password"],
  ])("key wording of %j is %j", (over, want) => expect(keyWording(form(over))).toBe(want));

  it.each<[boolean | undefined, boolean, string]>([
    [true, true, "Saved in keychain. Type to replace"],
    [false, true, "Enter the password to save"],
    [undefined, true, "Enter the password to save"],
    [true, false, "Asked each time (not saved)"],
  ])("password placeholder with saved %s and box %s", (saved, box, want) => {
    const selected = saved === undefined ? undefined : site({ savePassword: saved });
    expect(passwordPlaceholder(selected, { savePassword: box })).toBe(want);
  });

  it.each([
    ["ftp", "FTP"],
    ["ftps", "FTPS"],
    ["sftp", "SFTP"],
    [null, "FTP"],
  ] as const)("badge of %s", (p, want) => {
    expect(protocolBadge(p)).toBe(want);
  });
});

describe("duplicate", () => {
  it("makes an unsaved copy without a password", () => {
    const v = validate(form({ host: "h", name: "Office", savePassword: true, password: "pw" }), "old", newId);
    expect(duplicateOf(v.site!)).toMatchObject({
      id: "",
      name: "Office copy",
      savePassword: false,
      password: "",
      host: "h",
    });
  });
});

describe("site order and search", () => {
  const sites = [
    site({ name: "zeta", host: "z.example.org", user: "zed" }),
    site({ name: "Élan", host: "e.example.org" }),
    site({ name: "alpha", host: "files.example.com", user: "ann" }),
    site({ name: '<b>"odd"</b>', host: "odd" }),
  ];
  const names = (list: Site[]) => list.map((s) => s.name);

  it("sorts by name ignoring case and accents", () => {
    expect(names(filterSites(sites, ""))).toEqual(['<b>"odd"</b>', "alpha", "Élan", "zeta"]);
  });

  it.each([
    ["FILES.example", ["alpha"]],
    ["ann@", ["alpha"]],
    ["  zed@z ", ["zeta"]],
    ["example.org", ["Élan", "zeta"]],
    ['"odd"', ['<b>"odd"</b>']],
    ["nothing", []],
  ])("search %j finds %j", (text, want) => {
    expect(names(filterSites(sites, text))).toEqual(want);
  });
});

describe("initial state from the request", () => {
  const a = site({ name: "A", host: "a", savePassword: true });
  const b = site({ name: "B", host: "b" });
  it.each<
    [
      string,
      Parameters<typeof initialState>[0],
      Site[],
      { selectedId: string; dirty: boolean; form: Partial<SiteForm> },
    ]
  >([
    ["no sites: a blank new form", null, [], { selectedId: "", dirty: false, form: blankForm() }],
    [
      "nothing asked: the first site",
      {},
      [b, a],
      { selectedId: a.id, dirty: false, form: { host: "a", password: "" } },
    ],
    ["a selected site", { selectId: b.id }, [a, b], { selectedId: b.id, dirty: false, form: { host: "b" } }],
    [
      "a selected site with a draft keeps the site's name",
      { selectId: a.id, draft: { name: "other", port: 2121, password: "pw" } },
      [a],
      { selectedId: a.id, dirty: true, form: { name: "A", port: 2121, password: "pw" } },
    ],
    [
      "a draft with a host",
      { draft: { id: "", host: "new", protocol: "sftp" } },
      [a],
      { selectedId: "", dirty: true, form: { host: "new", protocol: "sftp", port: 21 } },
    ],
    ["a draft without a host", { draft: { host: "" } }, [a], { selectedId: "", dirty: false, form: { host: "" } }],
    ["a missing site falls back to the first", { selectId: "gone" }, [a], { selectedId: a.id, dirty: false, form: {} }],
  ])("%s", (_n, request, sites, want) => {
    const got = initialState(request, sites);
    expect(got).toMatchObject({ selectedId: want.selectedId, dirty: want.dirty });
    expect(got.form).toMatchObject(want.form);
  });

  it("loads a site without a protocol as FTP and never with a password", () => {
    const old = { ...site({ name: "old" }), protocol: undefined };
    expect(formFrom(old)).toMatchObject({ protocol: "ftp", password: "" });
  });
});
