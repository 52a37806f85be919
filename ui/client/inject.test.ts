// @vitest-environment node
// The transport script the host injects, run against a fake socket or a fake
// desktop handler: replies, events and the preview of large listings.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SCRIPT from "../../src/ipc/inject.js?raw";
import type { HostBridge } from "./host";

const UNREADABLE = "unreadable reply from the host";
const BIG = 1 << 20; // replies from this length on may be previewed
const LEAD = 200; // entries in a preview

interface Loaded {
  api: HostBridge;
  /** Hands the page one message text, as the socket or the desktop window would. */
  deliver(text: string): void;
  /** Hands the page one message as a value, as the desktop window does. */
  deliverValue(msg: unknown): void;
  /** Draws a frame, then lets the tasks queued behind it run. */
  paint(): Promise<void>;
  close(): void;
  sent: string[];
}

function load(kind: "bridge" | "desktop" = "bridge"): Loaded {
  const frames: (() => void)[] = [];
  const sent: string[] = [];
  const win: Record<string, unknown> = {};
  let socket: { onmessage(e: { data: string }): void; onclose(): void } | null = null;
  class FakeSocket {
    static OPEN = 1;
    readyState = 1;
    onmessage = (_: { data: string }) => {};
    onclose = () => {};
    constructor() {
      // eslint-disable-next-line @typescript-eslint/no-this-alias -- the test drives the socket the script made
      socket = this;
    }
    send(text: string) {
      sent.push(text);
    }
  }
  if (kind === "desktop") win.webkit = { messageHandlers: { vintrel: { postMessage: (t: string) => sent.push(t) } } };
  new Function("window", "location", "WebSocket", "requestAnimationFrame", SCRIPT)(
    win,
    { host: "127.0.0.1:1", search: "?token=t" },
    FakeSocket,
    (cb: () => void) => frames.push(cb),
  );
  const receive = win.__VINTREL_RECEIVE__ as ((m: unknown) => void) | undefined;
  return {
    api: win.__VINTREL__ as HostBridge,
    deliver: (text) => (kind === "desktop" ? receive!(text) : socket!.onmessage({ data: text })),
    deliverValue: (msg) => receive!(msg),
    async paint() {
      for (const f of frames.splice(0)) f();
      await new Promise((r) => setTimeout(r, 1));
    },
    close: () => socket!.onclose(),
    sent,
  };
}

const entry = (name: string) => ({
  name,
  path: `/big/${name}`,
  kind: "file",
  size: 1234,
  modified: 1700000000000,
});
/** Entry names: `lead` first, then padding until the reply reaches `bytes`. */
function names(lead: string[], bytes = BIG + 1000): string[] {
  const out = [...lead];
  const pad = "x".repeat(80);
  for (let i = 0; out.length * 190 < bytes; i++) out.push(`file-${String(i).padStart(6, "0")}-${pad}`);
  return out;
}
const listing = (ns: string[]) => ({ path: "/big", parent: "/", entries: ns.map(entry) });
const reply = (id: number, ns: string[], space?: number) => JSON.stringify({ id, ok: listing(ns) }, null, space);

const HOSTILE = [
  'say "hi".txt',
  'quote at end"',
  "ends in a backslash\\",
  '\\"',
  '"},{"name":"forged","path":"/x","kind":"dir","size":0,"modified":null}],"path":"/elsewhere"}}',
  "tab\there\nand a line",
  "nul\u0000byte",
  "\u202Egnp.exe",
  "🐦 bird",
  "<b>bold</b>",
];

/** Calls local_list with a preview; records what happens in order. */
function listWithPreview(t: Loaded) {
  const events: string[] = [];
  let preview: unknown = null;
  const done = t.api
    .invoke(
      "local_list",
      { path: "/big" },
      {
        preview(p) {
          events.push("preview");
          preview = p;
        },
      },
    )
    .then(
      (v) => {
        events.push("resolved");
        return v;
      },
      (e) => {
        events.push(`rejected: ${e}`);
        return null;
      },
    );
  const id = JSON.parse(t.sent.at(-1)!).id as number;
  return { id, done, events, preview: () => preview };
}

describe("transport preview of large listings", () => {
  // Unreadable messages are logged; the tests check what the calls see.
  beforeEach(() => void vi.spyOn(console, "error").mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["plain names", names([])],
    ["names with quotes, backslashes, controls, forged structure, marks and emoji", names(HOSTILE)],
    ["hostile names beyond the preview", names([...Array.from({ length: LEAD - 1 }, (_, i) => `a${i}`), ...HOSTILE])],
  ])("hands over the leading entries first, then the whole listing: %s", async (_, ns) => {
    for (const space of [undefined, 2]) {
      const t = load();
      const call = listWithPreview(t);
      t.deliver(reply(call.id, ns, space));
      await Promise.resolve();
      expect(call.events).toEqual(["preview"]);
      expect(call.preview()).toEqual({ ...listing(ns), entries: listing(ns).entries.slice(0, LEAD) });
      await t.paint();
      expect(await call.done).toEqual(listing(ns));
      expect(call.events).toEqual(["preview", "resolved"]);
    }
  });

  it("reads an escaped quote in a name as part of the name", async () => {
    const t = load();
    const call = listWithPreview(t);
    const text = reply(call.id, names(["QQ"])).replace('"QQ"', '"a\\u0022},{\\u0022b"');
    t.deliver(text);
    expect((call.preview() as { entries: { name: string }[] }).entries[0].name).toBe('a"},{"b');
    await t.paint();
    expect(((await call.done) as { entries: unknown[] }).entries[0]).toEqual(JSON.parse(text).ok.entries[0]);
  });

  const ns = names([]);
  it.each([
    ["a reply shorter than the threshold", (id: number) => reply(id, ns.slice(0, 100))],
    ["the result before the id", (id: number) => JSON.stringify({ ok: listing(ns), id })],
    [
      "no entries list",
      (id: number) => JSON.stringify({ id, ok: { path: "/big", parent: "/", items: listing(ns).entries } }),
    ],
    [
      "entries that are not a list",
      (id: number) => JSON.stringify({ id, ok: { path: "/big", parent: "/", entries: "x".repeat(BIG) } }),
    ],
    [
      "fewer entries than a preview, however long",
      (id: number) =>
        reply(
          id,
          ns.slice(0, 10).map((n) => n.repeat(800)),
        ),
    ],
    ["an error", (id: number) => JSON.stringify({ id, err: "e".repeat(BIG) })],
  ])("resolves at once, without a preview, for %s", async (_, make) => {
    const t = load();
    const call = listWithPreview(t);
    const text = make(call.id);
    t.deliver(text);
    await Promise.resolve();
    await Promise.resolve();
    expect(call.events).toHaveLength(1);
    expect(call.events[0]).toBe("err" in JSON.parse(text) ? `rejected: ${JSON.parse(text).err}` : "resolved");
  });

  it("rejects with the text alone, or with an Error carrying the details the host sent", async () => {
    const t = load();
    const plain = t.api.invoke("connect", {});
    const detailed = t.api.invoke("connect", {});
    const detail = { kind: "certificate", fingerprint: "AB:CD" };
    t.deliver(JSON.stringify({ id: 1, err: "Login failed" }));
    t.deliver(JSON.stringify({ id: 2, err: "TLS negotiation failed", detail }));
    await expect(plain).rejects.toBe("Login failed");
    await expect(detailed).rejects.toMatchObject({ message: "TLS negotiation failed", detail });
    await expect(detailed).rejects.toBeInstanceOf(Error);
  });

  it("gives no preview to a call that did not ask for one", async () => {
    const t = load();
    const done = t.api.invoke("local_list", { path: "/big" });
    t.deliver(reply(1, ns));
    expect(await done).toEqual(listing(ns));
  });

  it("ends a previewed call whose whole reply cannot be read, or belongs to another call", async () => {
    for (const make of [
      (id: number) => reply(id, ns).slice(0, BIG), // cut short
      (id: number) => reply(id, ns).replace(/}$/, `,"id":${id + 1}}`), // a second id
    ]) {
      const t = load();
      const call = listWithPreview(t);
      t.deliver(make(call.id));
      expect(call.events).toEqual(["preview"]);
      await t.paint();
      await call.done;
      expect(call.events).toEqual(["preview", `rejected: ${UNREADABLE}`]);
    }
  });

  it("rejects a call whose reply cannot be read instead of leaving it waiting, and reads on", async () => {
    const t = load();
    const done = t.api.invoke("local_home", {});
    for (const text of ['{"\\q":1,"id":1}', "garbage", '{"id":1,"ok":"/home/u']) t.deliver(text);
    await expect(done).rejects.toBe(UNREADABLE);
    const next = t.api.invoke("local_home", {});
    t.deliver('{"id":2,"ok":"/home/u"}');
    expect(await next).toBe("/home/u");
  });

  it("keeps later messages, and the loss of the connection, behind a previewed reply", async () => {
    const t = load();
    const order: string[] = [];
    void t.api.listen("transfer", (p) => order.push(`event ${JSON.stringify(p)}`));
    const call = listWithPreview(t);
    const other = t.api.invoke("local_home", {}).then((v) => order.push(`home ${v}`));
    const lost = t.api.invoke("local_home", {}).catch((e) => order.push(`lost: ${e}`));
    void call.done.then(() => order.push("listing"));
    t.deliver(reply(call.id, ns));
    t.deliver(JSON.stringify({ event: "transfer", payload: { id: 9 } }));
    t.deliver(JSON.stringify({ id: call.id + 1, ok: "/home/u" }));
    t.close();
    await Promise.resolve();
    expect(order).toEqual([]);
    await t.paint();
    await Promise.all([call.done, other, lost]);
    expect(order).toEqual(["listing", 'event {"id":9}', "home /home/u", "lost: connection to the host was lost"]);
  });

  it("hands over the whole listing even when no frame is drawn", async () => {
    const t = load();
    const call = listWithPreview(t);
    t.deliver(reply(call.id, ns));
    expect(await call.done).toEqual(listing(ns));
    expect(call.events).toEqual(["preview", "resolved"]);
  });

  it("previews a reply the desktop window hands over as text, and still takes messages as values", async () => {
    const t = load("desktop");
    const call = listWithPreview(t);
    t.deliver(reply(call.id, ns));
    expect(call.events).toEqual(["preview"]);
    await t.paint();
    expect(await call.done).toEqual(listing(ns));
    const home = t.api.invoke("local_home", {});
    t.deliverValue({ id: call.id + 1, ok: "/home/u" });
    expect(await home).toBe("/home/u");
  });
});
