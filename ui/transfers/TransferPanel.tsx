import { For, Show } from "solid-js";
import { useApp } from "../shell/appContext";
import { FlightArc } from "./FlightArc";
import { badgeText, panelCaption, statusText } from "./rowText";
import { MAX_SIMULTANEOUS, MIN_SIMULTANEOUS } from "./simultaneous";
import { isRunning, type TransferRow } from "./tracker";
import "./transfers.css";

/** The transfer panel: one row per job of the window's transfers, newest first. */
export function TransferPanel() {
  const app = useApp();
  const t = app.transfers;
  const rows = t.rows;

  const running = () => rows.list().filter((r) => isRunning(r.state)).length;
  const menu = (e: MouseEvent, r: TransferRow) => {
    e.preventDefault();
    app.menu.open({
      x: e.clientX,
      y: e.clientY,
      items: [
        { label: "Cancel", disabled: !isRunning(r.state), run: () => t.cancel(r.id) },
        { label: "Retry", disabled: r.state !== "error" || !t.canRetry(r.id), run: () => t.retry(r.id) },
        { label: "Show in folder", disabled: !t.canShowInFolder(r), run: () => void t.showInFolder(r) },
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
          <select value={t.simultaneous()} onChange={(e) => t.setSimultaneous(Number(e.currentTarget.value))}>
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
            {(row) => <Row row={row} onCancel={t.cancel} canRetry={t.canRetry} onRetry={t.retry} onMenu={menu} />}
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
