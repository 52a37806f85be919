import { For, Show } from "solid-js";
import * as backend from "../client/backend";
import { useApp } from "../shell/app-context";
import { FlightArc } from "./FlightArc";
import { badgeText, panelCaption, statusText } from "./rowText";
import { MAX_SIMULTANEOUS, MIN_SIMULTANEOUS, setSimultaneous, simultaneous } from "./simultaneous";
import { isRunning, makeTransferTracker, type TransferRow } from "./tracker";
import { createTransferRows } from "./transferRows";
import { runTransfers } from "./transferFlow";
import "./transfers.css";

/**
 * The transfer panel. It registers the transfer flow and the handler of the
 * host's `transfer` events with the shell, and shows one row per job.
 */
export function TransferPanel() {
  const app = useApp();
  const rows = createTransferRows();
  const tracker = makeTransferTracker({
    rows,
    now: () => performance.now(),
    refresh: (side) => void app.pane(side).refresh(),
    appendError: (text) => app.log.append("error", text),
    appendNote: (text) => app.log.append("info", text),
  });
  app.setTransferHooks({
    start: (from, entries) =>
      runTransfers(
        {
          sessionId: app.sessionId,
          pane: (side) => ({ path: () => app.pane(side).state.path, entries: () => app.pane(side).state.entries }),
          overwrite: app.dialogs.overwrite,
          logged: app.logged,
          appendError: (text) => app.log.append("error", text),
          appendNote: (text) => app.log.append("info", text),
          localJoin: backend.localJoin,
          enqueueTransfer: backend.enqueueTransfer,
          tracker,
        },
        from,
        entries,
      ),
    onEvent: tracker.handle,
  });

  const running = () => rows.list().filter((r) => isRunning(r.state)).length;
  const cancel = (id: number) => void app.logged("Cancel", () => backend.cancelTransfer(id));
  // A failed job goes on the queue again as a new job with the same paths;
  // the host carries on from what the failed one kept.
  const canRetry = (id: number) => tracker.jobInfo(id)?.request !== undefined;
  const retry = (id: number) => {
    const info = tracker.jobInfo(id);
    if (!info?.request) return;
    const { localPath, remotePath, isDir, resume } = info.request;
    void app.logged(`Retry ${info.name}`, async () => {
      const sessionId = app.sessionId();
      if (sessionId === null) throw new Error("Not connected");
      const newId = await backend.enqueueTransfer(sessionId, info.direction, localPath, remotePath, isDir, resume);
      tracker.recordJob(newId, info);
    });
  };

  /** Lists the folder the row delivered into, in the pane that shows it, with the item selected. */
  const showInFolder = async (r: TransferRow) => {
    if (r.to === null || r.direction === null) return;
    const pane = app.pane(r.direction === "upload" ? "remote" : "local");
    if ((await pane.load(r.to)) !== null) return;
    const hit = pane.state.entries.find((e) => e.name === r.name);
    if (hit) pane.select(hit.path, "single");
  };
  const menu = (e: MouseEvent, r: TransferRow) => {
    e.preventDefault();
    app.menu.open({
      x: e.clientX,
      y: e.clientY,
      items: [
        { label: "Cancel", disabled: !isRunning(r.state), run: () => cancel(r.id) },
        { label: "Retry", disabled: r.state !== "error" || !canRetry(r.id), run: () => retry(r.id) },
        {
          label: "Show in folder",
          disabled: r.to === null || r.direction === null || (r.direction === "upload" && !app.connected()),
          run: () => void showInFolder(r),
        },
        { label: "Remove", disabled: isRunning(r.state), run: () => rows.remove(r.id), group: true },
      ],
    });
  };

  return (
    <section class="panel transfers" aria-label="Transfers">
      <div class="section-head">
        <h2>Transfers</h2>
        <Show when={running() > 0}>
          <span class="xfer-pill">{running()}</span>
        </Show>
        <span class="xfer-caption">{panelCaption(rows.list())}</span>
        <label
          class="xfer-simultaneous"
          title="Connections a session's transfers may use; applies from the next connect"
        >
          Simultaneous transfers
          <select value={simultaneous()} onChange={(e) => setSimultaneous(Number(e.currentTarget.value))}>
            <For each={Array.from({ length: MAX_SIMULTANEOUS - MIN_SIMULTANEOUS + 1 }, (_, i) => MIN_SIMULTANEOUS + i)}>
              {(n) => <option value={n}>{n}</option>}
            </For>
          </select>
        </label>
        <button type="button" class="xfer-clear" disabled={rows.list().length === 0} onClick={rows.clearFinished}>
          Clear finished
        </button>
      </div>
      <Show when={rows.list().length > 0} fallback={<div class="section-empty">No transfers yet</div>}>
        <ul class="xfer-list">
          <For each={rows.list()}>
            {(row) => <Row row={row} onCancel={cancel} canRetry={canRetry} onRetry={retry} onMenu={menu} />}
          </For>
        </ul>
      </Show>
    </section>
  );
}

function Row(props: {
  row: TransferRow;
  onCancel(id: number): void;
  canRetry(id: number): boolean;
  onRetry(id: number): void;
  onMenu(e: MouseEvent, r: TransferRow): void;
}) {
  const r = props.row;
  const retryable = () => r.state === "error" && props.canRetry(r.id);
  return (
    <li class="xfer-row" data-state={r.state} data-id={r.id} onContextMenu={(e) => props.onMenu(e, r)}>
      <div class="xfer-line">
        <span class="xfer-name" title={r.current ?? r.name}>
          <b>{r.name}</b>
          <Show when={r.to !== null}>
            <span class="xfer-to"> → {r.to}</span>
          </Show>
        </span>
        <span class="xfer-badge">{badgeText(r)}</span>
        <Show when={isRunning(r.state)}>
          <button type="button" class="link" onClick={() => props.onCancel(r.id)}>
            Cancel
          </button>
        </Show>
        <Show when={retryable()}>
          <button type="button" class="link" onClick={() => props.onRetry(r.id)}>
            Retry
          </button>
        </Show>
      </div>
      <FlightArc row={r} />
      <div class="xfer-meta">
        <span>This computer</span>
        <span class="xfer-status" title={r.state === "error" ? (r.message ?? undefined) : undefined}>
          {statusText(r)}
        </span>
        <span>Server</span>
      </div>
    </li>
  );
}
