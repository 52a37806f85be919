// @vitest-environment node
import { describe, expect, it } from "vitest";
import { certificateError, errorText, hostKeyError } from "./errors";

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
      Object.assign(new Error("HOSTKEY_CHANGED|ssh-ed25519|SHA256:new"), {
        detail: { kind: "hostKey", savedFingerprint: "SHA256:old", knownHostsFile: "/home/a|b/known_hosts" },
      }),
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

describe("certificateError", () => {
  const detail = {
    kind: "certificate",
    state: "unknown",
    host: "h",
    port: 21,
    subject: "CN=h",
    issuer: "CN=ca",
    validFrom: "2026-01-01T00:00:00Z",
    validUntil: "2027-01-01T00:00:00Z",
    fingerprint: "AB:CD",
    trustedFingerprint: null,
    file: null,
  };
  const failure = (d: unknown) => Object.assign(new Error("TLS negotiation failed"), { detail: d });
  it.each([
    ["an unknown certificate", failure(detail), { changed: false, trustedFingerprint: null }],
    [
      "a changed one",
      failure({ ...detail, state: "changed", trustedFingerprint: "12:34" }),
      { changed: true, trustedFingerprint: "12:34" },
    ],
  ])("%s", (_, err, expected) => {
    expect(certificateError(err)).toMatchObject({ ...expected, fingerprint: "AB:CD", subject: "CN=h", port: 21 });
  });
  it.each([
    ["a text", "TLS negotiation failed"],
    ["an Error without details", new Error("x")],
    ["another kind of detail", failure({ ...detail, kind: "other" })],
    ["an unknown state", failure({ ...detail, state: "odd" })],
    ["no fingerprint", failure({ ...detail, fingerprint: "" })],
  ])("%s is none", (_, err) => {
    expect(certificateError(err)).toBeNull();
  });
});
