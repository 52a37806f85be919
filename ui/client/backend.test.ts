import { describe, expect, it, vi } from "vitest";
import * as backend from "./backend";
import { connParamsFromSite } from "./protocols";
import type { Site } from "./types";
import { invoke, NO_HOST, type HostBridge } from "./host";

function fakeHost(reply: (cmd: string, args: Record<string, unknown>) => Promise<unknown> = async () => null) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const bridge: HostBridge = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return reply(cmd, args);
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    window: { setTheme: async () => {}, isFullscreen: async () => false, onResized: async () => () => {} },
    platform: "linux",
  };
  window.__VINTREL__ = bridge;
  return { calls, listeners };
}

describe("backend commands", () => {
  it("send exactly the documented argument keys", async () => {
    const { calls } = fakeHost();
    const site: Site = {
      id: "7",
      name: "n",
      host: "h",
      port: 2121,
      user: "u",
      protocol: null,
      keyPath: null,
      acceptInvalidCerts: false,
      passive: true,
      remoteDir: null,
      localDir: null,
      savePassword: false,
    };
    const params = connParamsFromSite(site, "pw");
    await backend.connect(params);
    await backend.disconnect("s1");
    await backend.remoteList("s1", "/a");
    await backend.remoteMkdir("s1", "/a");
    await backend.remoteDelete("s1", "/a", true);
    await backend.remoteRename("s1", "/a", "/b");
    await backend.localHome();
    await backend.localList("/h");
    await backend.localMkdir("/h/x");
    await backend.localDelete("/h/x");
    await backend.localRename("/h/x", "/h/y");
    await backend.localJoin("/h", "x");
    await backend.enqueueTransfer("s1", "upload", "/h/x", "/x", false);
    await backend.cancelTransfer(3);
    await backend.loadSites();
    await backend.saveSites([site]);
    await backend.setSitePassword("7", "pw");
    expect(calls).toEqual([
      ["connect", { params }],
      ["disconnect", { sessionId: "s1" }],
      ["remote_list", { sessionId: "s1", path: "/a" }],
      ["remote_mkdir", { sessionId: "s1", path: "/a" }],
      ["remote_delete", { sessionId: "s1", path: "/a", isDir: true }],
      ["remote_rename", { sessionId: "s1", from: "/a", to: "/b" }],
      ["local_home", {}],
      ["local_list", { path: "/h" }],
      ["local_mkdir", { path: "/h/x" }],
      ["local_delete", { path: "/h/x" }],
      ["local_rename", { from: "/h/x", to: "/h/y" }],
      ["local_join", { dir: "/h", name: "x" }],
      ["enqueue_transfer", { sessionId: "s1", direction: "upload", localPath: "/h/x", remotePath: "/x", isDir: false }],
      ["cancel_transfer", { id: 3 }],
      ["load_sites", {}],
      ["save_sites", { sites: [site] }],
      ["set_site_password", { id: "7", password: "pw" }],
    ]);
    // A site without a protocol connects over plain FTP; nothing else is changed.
    expect(params).toEqual({
      protocol: "ftp",
      host: "h",
      port: 2121,
      user: "u",
      password: "pw",
      keyPath: null,
      acceptInvalidCerts: false,
      passive: true,
      siteId: "7",
    });
  });

  it("passes a failure through unchanged", async () => {
    const err = { code: 1 };
    fakeHost(async () => {
      throw err;
    });
    await expect(backend.localList("/")).rejects.toBe(err);
  });

  it("rejects instead of throwing when the transport throws or is missing", async () => {
    await expect(invoke("local_home")).rejects.toBe(NO_HOST);
    window.__VINTREL__ = {
      invoke: () => {
        throw new Error("gone");
      },
    } as unknown as HostBridge;
    await expect(invoke("local_home")).rejects.toThrow("gone");
  });

  it("hands transfer payloads to the handler in order and can unsubscribe", async () => {
    const { listeners } = fakeHost();
    const seen = vi.fn();
    const stop = await backend.onTransfer(seen);
    listeners.get("transfer")?.({ id: 1, state: "queued" });
    listeners.get("transfer")?.({ id: 1, state: "active" });
    expect(seen.mock.calls).toEqual([[{ id: 1, state: "queued" }], [{ id: 1, state: "active" }]]);
    stop();
    expect(listeners.has("transfer")).toBe(false);
  });
});
