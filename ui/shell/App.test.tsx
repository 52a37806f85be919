import { render, screen } from "@solidjs/testing-library";
import { describe, expect, it, vi } from "vitest";
import type { HostBridge } from "../client/host";
import type { Listing } from "../client/types";
import { App } from "./App";
import { AppProvider, makeAppContext } from "./appContext";

const home: Listing = {
  path: "/home/u",
  parent: "/home",
  entries: ["a", "b", "c"].map((n) => ({
    name: n,
    path: `/home/u/${n}`,
    kind: "file" as const,
    size: 1,
    modified: null,
  })),
};

function fakeHost(fail: Record<string, unknown> = {}) {
  const listeners = new Map<string, (p: unknown) => void>();
  const invoke = vi.fn(async (cmd: string) => {
    if (cmd in fail) throw fail[cmd];
    if (cmd === "local_home") return "/home/u";
    if (cmd === "local_list") return home;
    if (cmd === "load_sites") return [];
    return null;
  });
  window.__VINTREL__ = {
    invoke,
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    window: { setTheme: async () => {}, isFullscreen: async () => false, onResized: async () => () => {} },
    platform: "linux",
  } satisfies HostBridge;
  return { invoke, listeners };
}

const settle = () => new Promise((r) => setTimeout(r, 10));

function mount() {
  const app = makeAppContext();
  const view = render(() => (
    <AppProvider value={app}>
      <App />
    </AppProvider>
  ));
  return { app, view };
}

describe("shell start-up and tear-down", () => {
  it("lists the home folder, loads the sites and subscribes to transfers", async () => {
    const host = fakeHost();
    const { app } = mount();
    await settle();
    expect(app.local.state.path).toBe("/home/u");
    expect(host.invoke).toHaveBeenCalledWith("load_sites", {});
    expect(host.listeners.has("transfer")).toBe(true);
    expect(screen.getByRole("separator", { name: "Resize file panes" }).getAttribute("aria-valuenow")).toBe("50");
    expect(screen.getByText("No server yet")).toBeTruthy();
  });

  it("logs failures of the start-up requests with their labels", async () => {
    fakeHost({ local_home: "no home", load_sites: { code: 1 } });
    const { app } = mount();
    await settle();
    expect(
      app.log
        .lines()
        .map((l) => [l.kind, l.text])
        .sort(),
    ).toEqual([
      ["error", "Home folder: no home"],
      ["error", 'Loading sites: {"code":1}'],
    ]);
  });

  it("forwards host transfer events and disconnects an open session on close, without logging", async () => {
    const host = fakeHost({ disconnect: "already gone" });
    const { app, view } = mount();
    await settle();
    const onEvent = vi.spyOn(app.transfers, "handle").mockImplementation(() => {});
    host.listeners.get("transfer")?.({ id: 4, state: "queued" });
    expect(onEvent).toHaveBeenCalledWith({ id: 4, state: "queued" });
    app.setSessionId("s9");
    view.unmount();
    await settle();
    expect(host.invoke).toHaveBeenCalledWith("disconnect", { sessionId: "s9" });
    expect(host.listeners.has("transfer")).toBe(false);
    expect(app.log.lines()).toEqual([]);
  });

  it("logs a message the host could not read, and stops listening on close", async () => {
    const host = fakeHost();
    const { app, view } = mount();
    await settle();
    host.listeners.get("message_error")?.({ message: "the id is not a whole number" });
    host.listeners.get("message_error")?.({});
    expect(app.log.lines().map((l) => [l.kind, l.text])).toEqual([
      ["error", "Host: the id is not a whole number"],
      ["error", "Host: The host could not read a message"],
    ]);
    view.unmount();
    expect(host.listeners.has("message_error")).toBe(false);
  });
});
