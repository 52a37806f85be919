import { For, Show } from "solid-js";
import * as backend from "../client/backend";
import { useApp } from "../shell/app-context";
import { FlightArc } from "./FlightArc";
import { badgeText, panelCaption, statusText } from "./rowText";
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

  return (
    <section class="panel transfers" aria-label="Transfers">
      <div class="section-head">
        <h2>Transfers</h2>
        <Show when={running() > 0}>
          <span class="xfer-pill">{running()}</span>
        </Show>
        <span class="xfer-caption">{panelCaption(rows.list())}</span>
        <button type="button" class="xfer-clear" disabled={rows.list().length === 0} onClick={rows.clearFinished}>
          Clear finished
        </button>
      </div>
      <Show when={rows.list().length > 0} fallback={<div class="section-empty">No transfers yet</div>}>
        <ul class="xfer-list">
          <For each={rows.list()}>{(row) => <Row row={row} onCancel={cancel} />}</For>
        </ul>
      </Show>
    </section>
  );
}

function Row(props: { row: TransferRow; onCancel(id: number): void }) {
  const r = props.row;
  return (
    <li class="xfer-row" data-state={r.state} data-id={r.id}>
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
