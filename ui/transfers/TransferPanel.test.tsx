import { fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import { describe, expect, it } from "vitest";
import type { FileEntry, TransferEvent } from "../client/types";
import { installFakeHost, sessionReplies } from "../connect/testHost";
import { DialogView } from "../dialogs/DialogView";
import { AppProvider, makeAppContext } from "../shell/appContext";
import { TransferPanel } from "./TransferPanel";

/**
 * The panel over a fake host whose `enqueue_transfer` sends the job's events
 * before it answers, as the real host may.
 */
function setup(eventsBeforeReply: (id: number) => Partial<TransferEvent>[]) {
  let nextId = 1;
  const app = makeAppContext();
  const host = installFakeHost((cmd, args) => {
    if (cmd !== "enqueue_transfer") return sessionReplies(cmd, args);
    const id = nextId++;
    for (const ev of eventsBeforeReply(id))
      send({ id, transferred: 0, total: null, current: null, message: null, state: "queued", ...ev });
    return id;
  });
  const calls = () => host.calls.map(([c, a]) => `${c} ${JSON.stringify(a)}`);
  const send = (ev: Partial<TransferEvent>) => app.transfers.handle(ev);
  app.setSessionId("s1");
  render(() => (
    <AppProvider value={app}>
      <TransferPanel />
      <DialogView />
    </AppProvider>
  ));
  const lists = () => calls().filter((c) => c.startsWith("local_list") || c.startsWith("remote_list"));
  return { app, calls, send, lists };
}

const file = (name: string): FileEntry => ({ name, path: `/home/me/${name}`, kind: "file", size: 10, modified: null });

describe("transfer panel", () => {
  it("a job finished before its enqueue call returns refreshes the server pane once", async () => {
    const t = setup(() => [
      { state: "queued" },
      { state: "active", transferred: 5, total: 10 },
      { state: "done", transferred: 10 },
    ]);
    await t.app.remote.load("/pub");
    t.app.transfers.start("local", [file("a.txt")]);
    const row = await screen.findByText("a.txt");
    expect(row.closest("li")!.textContent).toContain("Delivered");
    expect(screen.getByText("→ /pub", { exact: false })).toBeTruthy();
    await waitFor(() =>
      expect(t.lists()).toEqual([
        'remote_list {"sessionId":"s1","path":"/pub"}',
        'remote_list {"sessionId":"s1","path":"/pub"}',
      ]),
    );
    expect(screen.getByText("All delivered")).toBeTruthy();
  });

  it("shows running rows, cancels through the host and clears only finished rows", async () => {
    const t = setup(() => [{ state: "queued" }]);
    t.app.transfers.start("local", [file("a"), file("b")]);
    await screen.findByText("b");
    expect(screen.getByText("Flying 2 items")).toBeTruthy();
    t.send({ id: 1, state: "active", transferred: 512, total: 2048, current: "/a", message: null });
    const first = screen.getByText("a").closest("li")!;
    expect(within(first).getByText("25%")).toBeTruthy();
    expect(within(first).getByRole("progressbar").getAttribute("aria-label")).toBe("Uploading to the server, 25%");
    fireEvent.click(within(first).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(t.calls().at(-1)).toBe('cancel_transfer {"id":1}'));
    t.send({ id: 1, state: "cancelled", transferred: 512, total: null, current: null, message: null });
    expect(within(first).getByText("Stopped before it finished")).toBeTruthy();
    expect(screen.getByText("Flying 1 item")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(screen.queryByText("a")).toBeNull();
    expect(screen.getByText("b")).toBeTruthy();
  });

  it("queues a failed job again as a new job from its Retry button or context menu", async () => {
    const t = setup(() => [{ state: "queued" }]);
    await t.app.remote.load("/pub");
    t.app.transfers.start("local", [file("a")]);
    const first = (await screen.findByText("a")).closest("li")!;
    expect(within(first).queryByRole("button", { name: "Retry" })).toBeNull();
    t.send({ id: 1, state: "error", transferred: 5, total: null, current: null, message: "Connection reset" });
    fireEvent.click(within(first).getByRole("button", { name: "Retry" }));
    const enqueued = () => t.calls().filter((c) => c.startsWith("enqueue_transfer"));
    await waitFor(() => expect(enqueued()).toHaveLength(2));
    expect(enqueued()[1]).toBe(enqueued()[0]);
    await waitFor(() => expect(screen.getAllByText("a")).toHaveLength(2));
    t.send({ id: 2, state: "error", transferred: 5, total: null, current: null, message: "Connection reset" });
    const second = screen.getAllByText("a")[0].closest("li")!;
    expect(second.getAttribute("data-id")).toBe("2");
    fireEvent.contextMenu(second, { clientX: 5, clientY: 5 });
    const item = t.app.menu.current()?.items.find((i) => i.label === "Retry");
    expect(item?.disabled).toBe(false);
    item!.run();
    await waitFor(() => expect(enqueued()).toHaveLength(3));
    expect(enqueued()[2]).toBe(enqueued()[0]);
  });

  it('logs a failed job once and shows a stranger\'s events as "Transfer" text', async () => {
    const t = setup(() => [{ state: "queued" }]);
    t.app.transfers.start("local", [file("a")]);
    await screen.findByText("a");
    t.send({ id: 1, state: "error", transferred: 0, total: null, current: null, message: "<b>550</b> denied" });
    t.send({ id: 99, state: "error", transferred: 0, total: null, current: null, message: "not ours" });
    expect(t.app.log.lines().map((l) => l.text)).toEqual(["Couldn't deliver a: <b>550</b> denied"]);
    expect(screen.getByText("<b>550</b> denied")).toBeTruthy();
    expect(screen.getByText("Transfer")).toBeTruthy();
  });
});
