import { describe, expect, it, vi } from "vitest";
import type { ConnParams, ConnectResult, Site } from "../client/types";
import { runConnect, runDisconnect, type ConnectPorts } from "./connectFlow";

const params: ConnParams = {
  protocol: "sftp",
  host: "files.example.org",
  port: 2222,
  user: "ann",
  password: "",
  keyPath: null,
  acceptInvalidCerts: false,
  passive: true,
  siteId: null,
};
const ok: ConnectResult = { sessionId: "s1", welcome: "Welcome aboard", cwd: "/home/ann" };

/** Ports that record what the flow did; `replies` answers connect calls in turn. */
function fakePorts(replies: (ConnectResult | string | Error)[], opts: { confirm?: boolean; failing?: string[] } = {}) {
  const log: string[] = [];
  const connects: ConnParams[] = [];
  const dialogs: string[] = [];
  const loaded: string[] = [];
  const connecting: boolean[] = [];
  const failures: (string | null)[] = [];
  let session: { id: string; host: string; name?: string; url?: string } | null = null;
  const load = (side: string) => async (path: string) => {
    loaded.push(`${side} ${path}`);
    return opts.failing?.includes(path) ? "No such file or directory" : null;
  };
  const ports: ConnectPorts = {
    connect: async (p) => {
      connects.push(p);
      const r = replies.shift();
      if (typeof r === "string" || r instanceof Error || r === undefined) throw r ?? "no reply";
      return r;
    },
    disconnect: vi.fn(async () => {}),
    append: (kind, text) => log.push(`${kind}: ${text}`),
    logged: async (label, action) => {
      try {
        await action();
        return true;
      } catch (e) {
        log.push(`error: ${label}: ${String(e)}`);
        return false;
      }
    },
    confirm: async (title) => {
      dialogs.push(title);
      return opts.confirm ?? false;
    },
    setConnecting: (on) => connecting.push(on),
    setFailure: (t) => failures.push(t),
    setSession: (s) => (session = s),
    loadLocal: load("local"),
    loadRemote: load("remote"),
    clearRemote: () => loaded.push("remote cleared"),
    sessionId: () => session?.id ?? null,
  };
  return { ports, log, connects, dialogs, loaded, connecting, failures, session: () => session };
}

const site: Site = {
  id: "office",
  name: "Office",
  host: params.host,
  port: 2222,
  user: "ann",
  protocol: "sftp",
  keyPath: null,
  acceptInvalidCerts: false,
  passive: true,
  remoteDir: "/srv/www",
  localDir: "/home/me/www",
  savePassword: false,
};

describe("connect flow", () => {
  it("quick connect: logs, stores the session and lists the login folder", async () => {
    const f = fakePorts([ok]);
    await runConnect(f.ports, params);
    expect(f.log).toEqual([
      "info: Connecting to files.example.org:2222 over SFTP (SSH)…",
      "info: Welcome aboard",
      "ok: Landed at files.example.org",
    ]);
    expect(f.session()).toEqual({
      id: "s1",
      host: params.host,
      name: undefined,
      url: "sftp://ann@files.example.org:2222",
    });
    expect(f.loaded).toEqual(["remote /home/ann"]);
    expect(f.connecting).toEqual([true, false]);
  });

  it("opens a site's start folders", async () => {
    const f = fakePorts([{ ...ok, welcome: "" }]);
    await runConnect(f.ports, { ...params, siteId: "office" }, site);
    expect(f.log.slice(1)).toEqual(["ok: Landed at Office (files.example.org)"]);
    expect(f.loaded).toEqual(["local /home/me/www", "remote /srv/www"]);
    expect(f.session()?.name).toBe("Office");
  });

  it("falls back to the login folder when the start folders cannot be listed", async () => {
    const f = fakePorts([ok], { failing: ["/home/me/www", "/srv/www"] });
    await runConnect(f.ports, params, site);
    expect(f.log.filter((l) => l.startsWith("error"))).toEqual([
      "error: Local folder /home/me/www: No such file or directory",
      "error: Server folder /srv/www: No such file or directory. Showing the login folder instead.",
    ]);
    expect(f.loaded).toEqual(["local /home/me/www", "remote /srv/www", "remote /home/ann"]);
  });

  it("reports a failed connect and stays disconnected", async () => {
    const f = fakePorts(["Login failed: 530 Login incorrect."]);
    await runConnect(f.ports, params);
    expect(f.log.at(-1)).toBe("error: Connection failed: Login failed: 530 Login incorrect.");
    expect(f.session()).toBeNull();
    expect(f.connecting).toEqual([true, false]);
    // The reason goes to the remote pane too, and the next attempt clears it first.
    expect(f.failures).toEqual([null, "Login failed: 530 Login incorrect."]);
  });

  it("reports an error object by its message and a record as JSON", async () => {
    const f = fakePorts([]);
    f.ports.connect = async () => {
      throw { code: 7 };
    };
    await runConnect(f.ports, params);
    expect(f.log.at(-1)).toBe('error: Connection failed: {"code":7}');
  });
});

describe("host-key trust step", () => {
  const unknown = "HOSTKEY_UNKNOWN|ssh-ed25519|SHA256:abc";

  it("an unknown key the user trusts connects again once with trustHostKey", async () => {
    const f = fakePorts([unknown, ok], { confirm: true });
    await runConnect(f.ports, params);
    expect(f.dialogs).toEqual(["Trust files.example.org?"]);
    expect(f.connects).toEqual([params, { ...params, trustHostKey: "SHA256:abc" }]);
    expect(f.log).toContain("info: Saved host key for files.example.org: SHA256:abc");
    expect(f.log.at(-1)).toBe("ok: Landed at files.example.org");
  });

  it("a second failure is reported and not examined for host keys again", async () => {
    const f = fakePorts([unknown, unknown], { confirm: true });
    await runConnect(f.ports, params);
    expect(f.dialogs).toHaveLength(1);
    expect(f.connects).toHaveLength(2);
    expect(f.log.at(-1)).toBe(`error: Connection failed: ${unknown}`);
    expect(f.session()).toBeNull();
  });

  it("an unknown key the user does not trust ends the flow", async () => {
    const f = fakePorts([unknown], { confirm: false });
    await runConnect(f.ports, params);
    expect(f.connects).toHaveLength(1);
    expect(f.log.at(-1)).toBe("info: Connection cancelled: host key not trusted");
    expect(f.connecting).toEqual([true, false]);
  });

  it.each([true, false])("a changed key is refused whatever closes the warning (%s)", async (answer) => {
    const f = fakePorts(["HOSTKEY_CHANGED||SHA256:new"], { confirm: answer });
    await runConnect(f.ports, params);
    expect(f.dialogs).toEqual(["Server identity changed. Connection refused."]);
    expect(f.connects).toHaveLength(1);
    expect(f.log.slice(1)).toEqual([
      "error: files.example.org presented a DIFFERENT host key than before ( SHA256:new). Connection refused.",
    ]);
    expect(f.session()).toBeNull();
  });

  it("names the saved key and its file in the warning, which has one button", async () => {
    const changed = Object.assign(new Error("HOSTKEY_CHANGED|ssh-ed25519|SHA256:new"), {
      detail: { kind: "hostKey", savedFingerprint: "SHA256:old", knownHostsFile: "/cfg/known_hosts" },
    });
    const f = fakePorts([changed]);
    const bodies: string[] = [];
    f.ports.confirm = async (_title, body, ok, _danger, cancel) => {
      bodies.push(`${body} [${ok}/${cancel}]`);
      return true;
    };
    await runConnect(f.ports, params);
    expect(bodies[0]).toMatch(
      /New key: ssh-ed25519 SHA256:new\..* Saved key: ssh-ed25519 SHA256:old\. It is saved in \/cfg\/known_hosts\. \[OK\/null\]$/,
    );
  });
});

describe("certificate trust step", () => {
  const ftps: ConnParams = { ...params, protocol: "ftps", port: 21 };
  const refused = (state: "unknown" | "changed") => {
    const err = new Error("TLS negotiation failed: Secure error: certificate verify failed (self-signed certificate)");
    return Object.assign(err, {
      detail: {
        kind: "certificate",
        state,
        host: "files.example.org",
        port: 21,
        subject: "CN=files",
        issuer: "CN=files",
        validFrom: "2026-01-01T00:00:00Z",
        validUntil: "2027-01-01T00:00:00Z",
        fingerprint: "AB:CD",
        trustedFingerprint: state === "changed" ? "12:34" : null,
        file: "/home/ann/.config/app/trusted_certificates",
      },
    });
  };

  it("an unknown certificate the user trusts connects again once with trustCertificate", async () => {
    const f = fakePorts([refused("unknown"), ok], { confirm: true });
    await runConnect(f.ports, ftps);
    expect(f.dialogs).toEqual(["Trust the certificate of files.example.org:21?"]);
    expect(f.connects).toEqual([ftps, { ...ftps, trustCertificate: "AB:CD" }]);
    expect(f.log).toContain("info: Saved the certificate of files.example.org:21: SHA-256 AB:CD");
    expect(f.log.at(-1)).toBe("ok: Landed at files.example.org");
  });

  it("a certificate the user does not trust ends the flow", async () => {
    const f = fakePorts([refused("unknown")], { confirm: false });
    await runConnect(f.ports, ftps);
    expect(f.connects).toHaveLength(1);
    expect(f.log.at(-1)).toBe("info: Connection cancelled: certificate not trusted");
  });

  it("a changed certificate is refused, whatever closes the warning", async () => {
    const f = fakePorts([refused("changed")], { confirm: true });
    await runConnect(f.ports, ftps);
    expect(f.dialogs).toEqual(["Server certificate changed. Connection refused."]);
    expect(f.connects).toHaveLength(1);
    expect(f.log.at(-1)).toBe(
      "error: files.example.org:21 presented a DIFFERENT certificate than before (SHA-256 AB:CD). Connection refused.",
    );
    expect(f.session()).toBeNull();
  });
});

describe("disconnect flow", () => {
  it("forgets the session before the host answers and logs a failure", async () => {
    const f = fakePorts([ok]);
    await runConnect(f.ports, params);
    let sessionWhileWaiting: unknown = "unset";
    f.ports.disconnect = async () => {
      sessionWhileWaiting = f.session();
      throw "Not connected";
    };
    await runDisconnect(f.ports);
    expect(sessionWhileWaiting).toBeNull();
    expect(f.loaded.at(-1)).toBe("remote cleared");
    expect(f.log.slice(-2)).toEqual(["error: Disconnect: Not connected", "info: Disconnected"]);
  });
});
