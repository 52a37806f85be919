// @vitest-environment node
import { describe, expect, it } from "vitest";
import { errorText, hostKeyError } from "./errors";

describe("errorText", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    ["a text, unchanged", "Login failed: 530 Login incorrect.", "Login failed: 530 Login incorrect."],
    ["an empty text", "", ""],
    ["an Error's message", new Error("boom"), "boom"],
    ["a record as JSON", { code: 5, what: "x" }, '{"code":5,"what":"x"}'],
    ["a number as JSON", 42, "42"],
    ["null as JSON", null, "null"],
    ["undefined", undefined, "undefined"],
    ["a cyclic record, without throwing", cyclic, "[object Object]"],
  ])("%s", (_, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("hostKeyError", () => {
  it.each([
    ["HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:abc", { changed: false, keyType: "ssh-ed25519", fingerprint: "SHA256:abc" }],
    ["HOSTKEY_CHANGED|ssh-rsa|SHA256:xyz", { changed: true, keyType: "ssh-rsa", fingerprint: "SHA256:xyz" }],
    ["HOSTKEY_CHANGED||SHA256:xyz", { changed: true, keyType: "", fingerprint: "SHA256:xyz" }],
    [
      "HOSTKEY_CHANGED|ssh-ed25519|SHA256:new|SHA256:old|/home/a|b/known_hosts",
      {
        changed: true,
        keyType: "ssh-ed25519",
        fingerprint: "SHA256:new",
        savedFingerprint: "SHA256:old",
        knownHostsFile: "/home/a|b/known_hosts",
      },
    ],
    [
      "HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:abc|extra",
      { changed: false, keyType: "ssh-ed25519", fingerprint: "SHA256:abc" },
    ],
    [new Error("HOSTKEY_UNKNOWN|t|f"), { changed: false, keyType: "t", fingerprint: "f" }],
    ["HOSTKEY_UNKNOWN|ssh-ed25519|", null],
    ["HOSTKEY_UNKNOWN|ssh-ed25519", null],
    ["Connection failed: HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:abc", null],
    ["hostkey_unknown|ssh-ed25519|SHA256:abc", null],
    [" HOSTKEY_UNKNOWN|a|b", null],
    [{ code: "HOSTKEY_UNKNOWN" }, null],
  ])("%j", (value, expected) => {
    expect(hostKeyError(value)).toEqual(expected);
  });
});
