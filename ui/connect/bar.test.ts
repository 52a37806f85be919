import { describe, expect, it } from "vitest";
import type { Site } from "../client/types";
import {
  barParams,
  formForSite,
  initialBarForm,
  matchesSite,
  parsePortField,
  portAfterProtocolChange,
  saveRequest,
  usesSavedPassword,
  withProtocol,
  type BarForm,
} from "./bar";

const office: Site = {
  id: "s-office",
  name: "Office",
  host: "files.example.org",
  port: 2222,
  user: "ann",
  protocol: "sftp",
  keyPath: "/home/ann/.ssh/id_ed25519",
  acceptInvalidCerts: false,
  passive: true,
  remoteDir: "/srv",
  localDir: null,
  savePassword: true,
};
const sites = [office];
const form = (over: Partial<BarForm>): BarForm => ({ ...initialBarForm(), ...over });
const officeForm = () => formForSite(initialBarForm(), sites, office.id);

describe("connection parameters from the bar", () => {
  const cases: [string, Partial<BarForm>, Partial<ReturnType<typeof barParams>>][] = [
    ["trims host and user", { host: "  ftp.example.com ", user: " bob " }, { host: "ftp.example.com", user: "bob" }],
    ["keeps blanks around a password", { host: "h", password: "  pw  " }, { password: "  pw  " }],
    ["empty port is 21 for FTP", { host: "h", port: 0 }, { port: 21 }],
    ["empty port is 21 for FTPS", { host: "h", port: 0, protocol: "ftps" }, { port: 21 }],
    ["empty port is 22 for SFTP", { host: "h", port: 0, protocol: "sftp" }, { port: 22 }],
    ["a typed port is kept", { host: "h", port: 2121 }, { port: 2121 }],
    ["key path for SFTP, trimmed", { host: "h", protocol: "sftp", keyPath: " ~/k " }, { keyPath: "~/k" }],
    ["a key path of blanks is null", { host: "h", protocol: "sftp", keyPath: "   " }, { keyPath: null }],
    ["no key path for FTP", { host: "h", protocol: "ftp", keyPath: "~/k" }, { keyPath: null }],
    ["no key path for FTPS", { host: "h", protocol: "ftps", keyPath: "~/k" }, { keyPath: null }],
    [
      "trust any cert only for FTPS",
      { host: "h", protocol: "ftps", acceptInvalidCerts: true },
      { acceptInvalidCerts: true },
    ],
    [
      "no trust any cert for FTP",
      { host: "h", protocol: "ftp", acceptInvalidCerts: true },
      { acceptInvalidCerts: false },
    ],
    ["passive for every protocol", { host: "h", protocol: "sftp", passive: false }, { passive: false }],
    ["quick connect has no site", { host: "h" }, { siteId: null }],
    ["an unknown site id is not sent", { host: "h", siteId: "gone" }, { siteId: null }],
  ];
  it.each(cases)("%s", (_name, over, want) => {
    expect(barParams(form(over), sites)).toMatchObject(want);
  });

  it("sends the site id only while the form matches its site", () => {
    const f = officeForm();
    expect(matchesSite(f, office)).toBe(true);
    expect(barParams({ ...f, password: "" }, sites)).toMatchObject({ siteId: office.id, password: "" });
    // Blanks around what was typed don't break the match.
    expect(barParams({ ...f, host: ` ${office.host} `, keyPath: ` ${office.keyPath} ` }, sites).siteId).toBe(office.id);
    // Password, passive and the certificate box take no part.
    expect(barParams({ ...f, password: "x", passive: false, acceptInvalidCerts: true }, sites).siteId).toBe(office.id);
    const changed: Partial<BarForm>[] = [
      { host: "other.example.org" },
      { port: 22 },
      { user: "bob" },
      { protocol: "ftp" },
      { keyPath: "" },
    ];
    for (const over of changed) {
      expect(barParams({ ...f, ...over }, sites).siteId, JSON.stringify(over)).toBeNull();
      expect(usesSavedPassword({ ...f, ...over }, sites)).toBe(false);
    }
    expect(usesSavedPassword(f, sites)).toBe(true);
  });

  it("compares a site without a key file with an empty key for FTP", () => {
    const ftpSite: Site = { ...office, id: "f", protocol: null, keyPath: null, port: 21 };
    const f = formForSite(initialBarForm(), [ftpSite], "f");
    expect(f.protocol).toBe("ftp");
    // A key typed while SFTP was chosen does not count for FTP.
    expect(matchesSite({ ...f, keyPath: "~/k" }, ftpSite)).toBe(true);
  });
});

describe("port rule on protocol change", () => {
  const cases: [number, BarForm["protocol"], number][] = [
    [21, "sftp", 22],
    [22, "ftp", 21],
    [22, "ftps", 21],
    [21, "ftps", 21],
    [0, "sftp", 22],
    [0, "ftp", 21],
    [2121, "sftp", 2121],
    [990, "ftp", 990],
  ];
  it.each(cases)("port %i switched to %s gives %i", (port, protocol, want) => {
    expect(portAfterProtocolChange(port, protocol)).toBe(want);
    expect(withProtocol(form({ port }), protocol)).toMatchObject({ port: want, protocol });
  });

  it.each([
    ["", 0],
    ["  ", 0],
    ["2121", 2121],
    ["abc", 0],
  ] as const)("port field %j reads as %i", (text, want) => {
    expect(parsePortField(text)).toBe(want);
  });
});

describe("picking a site", () => {
  it("loads the site and empties password and key, keeping passive for quick connect", () => {
    const typed = form({ host: "x", password: "pw", keyPath: "k", passive: false, protocol: "sftp" });
    expect(formForSite(typed, sites, office.id)).toEqual({
      siteId: office.id,
      protocol: "sftp",
      host: office.host,
      port: 2222,
      user: "ann",
      password: "",
      keyPath: office.keyPath,
      acceptInvalidCerts: false,
      passive: true,
    });
    expect(formForSite(typed, sites, "")).toEqual({ ...initialBarForm(), passive: false });
  });
});

describe("the Save button's site manager request", () => {
  it("selects an unchanged site without a typed password", () => {
    expect(saveRequest(officeForm(), sites)).toEqual({ selectId: office.id });
  });
  it("carries a draft over the picked site when the form changed or has a password", () => {
    const req = saveRequest({ ...officeForm(), port: 0, password: "pw" }, sites);
    expect(req.selectId).toBe(office.id);
    expect(req.draft).toMatchObject({ id: office.id, name: "Office", port: 22, password: "pw", remoteDir: "/srv" });
  });
  it("carries only a draft for quick connect", () => {
    const req = saveRequest(form({ host: " h ", protocol: "ftps", acceptInvalidCerts: true }), sites);
    expect(req).toEqual({
      draft: {
        id: "",
        protocol: "ftps",
        host: "h",
        port: 21,
        user: "",
        keyPath: null,
        acceptInvalidCerts: true,
        passive: true,
        password: "",
      },
    });
  });
});
