import { createSignal, onCleanup, onMount } from "solid-js";
import * as backend from "../client/backend";
import { remoteUrl } from "../client/format";
import type { FileEntry, Side } from "../client/types";
import { ConnectionBar } from "../connect/ConnectionBar";
import { DialogView } from "../dialogs/DialogView";
import { droppedEntries, type DragPayload } from "../panes/drag";
import { FilePane } from "../panes/FilePane";
import { homeRelative, resolveRemotePath } from "../panes/pathInput";
import { SiteManager } from "../sites/SiteManager";
import { TransferPanel } from "../transfers/TransferPanel";
import { useApp } from "./appContext";
import { startHostLink } from "./hostLink";
import type { MenuItem } from "./menuService";
import { SheenDefs } from "./Bird";
import {
  bottomAt,
  clampBottom,
  clampFraction,
  FRACTION_STEP,
  BOTTOM_STEP,
  fractionAt,
  GUTTER,
  LOG_MIN,
  PANE_MIN,
  QUEUE_MIN,
  splitterValue,
  type RowMetrics,
} from "./layout";
import { copyText } from "./clipboard";
import { ContextMenu } from "./ContextMenu";
import { LogView } from "./LogView";
import { Splitter } from "./Splitter";

/** The window: connection bar, the two panes, transfers and log, and the overlays. */
export function App() {
  const app = useApp();
  const L = app.layout;
  let root!: HTMLDivElement;
  let titleBar!: HTMLDivElement;
  let panesRow!: HTMLDivElement;
  let bottomRow!: HTMLDivElement;
  const [innerHeight, setInnerHeight] = createSignal(window.innerHeight);

  const rowMetrics = (): RowMetrics => {
    const r = root.getBoundingClientRect();
    const bar = root.querySelector<HTMLElement>(".connbar");
    return {
      rootBottom: r.bottom,
      rootHeight: r.height,
      titleBar: titleBar.getBoundingClientRect().height,
      connBar: bar?.getBoundingClientRect().height ?? 0,
    };
  };
  const panesTotal = () => panesRow.getBoundingClientRect().width - GUTTER;
  const queueTotal = () => bottomRow.getBoundingClientRect().width - GUTTER;

  /**
   * Puts the chosen values through the drag clamps against the current
   * sizes; not stored, so a window made larger again gets them back.
   */
  const clampAll = () => {
    const cur = L.wanted();
    L.set(
      {
        panes: clampFraction(cur.panes, panesTotal(), PANE_MIN, PANE_MIN),
        queue: clampFraction(cur.queue, queueTotal(), QUEUE_MIN, LOG_MIN),
        bottom: clampBottom(cur.bottom, rowMetrics()),
      },
      false,
    );
  };

  const dragColumn = (field: "panes" | "queue", row: () => HTMLElement, min1: number, min2: number) => (x: number) => {
    const r = row().getBoundingClientRect();
    L.set({ [field]: clampFraction(fractionAt(x, r.left, r.width), r.width - GUTTER, min1, min2) }, false);
  };
  const stepColumn =
    (field: "panes" | "queue", row: () => HTMLElement, min1: number, min2: number) => (dir: -1 | 1, large: boolean) => {
      const step = large ? FRACTION_STEP.large : FRACTION_STEP.small;
      const total = row().getBoundingClientRect().width - GUTTER;
      L.set({ [field]: clampFraction(L.get()[field] + dir * step, total, min1, min2) }, true);
    };

  // The engine's own menu and reload belong to a browser, not to this window:
  // a reload would drop the session, the transfers and the log. Text fields
  // keep their menu in a browser, for paste.
  const onAnyContextMenu = (e: MouseEvent) => {
    if (!(e.target instanceof HTMLElement && e.target.closest("input, textarea"))) e.preventDefault();
  };
  const onAnyKey = (e: KeyboardEvent) => {
    const reload = e.key === "F5" || ((e.ctrlKey || e.metaKey) && (e.key === "r" || e.key === "R"));
    if (reload) e.preventDefault();
  };

  const onResize = () => {
    setInnerHeight(window.innerHeight);
    clampAll();
  };

  let stopHost: (() => void) | null = null;

  onMount(() => {
    clampAll();
    window.addEventListener("resize", onResize);
    document.addEventListener("contextmenu", onAnyContextMenu);
    document.addEventListener("keydown", onAnyKey);

    stopHost = startHostLink(app);
  });

  onCleanup(() => {
    window.removeEventListener("resize", onResize);
    document.removeEventListener("contextmenu", onAnyContextMenu);
    document.removeEventListener("keydown", onAnyKey);
    stopHost?.();
  });

  const remoteTitle = () => {
    const s = app.connectedSite();
    return s?.name || s?.host || "Server";
  };
  const failure = () => (app.connected() || app.connecting() ? null : app.connectFailure());
  const placeholder = () =>
    failure()?.text ??
    (app.sites().length > 0
      ? "Pick a saved site, or enter a host above and press Connect."
      : "Enter a host above and press Connect. Use Save… to keep it as a site.");

  const resolveRemote = async (typed: string, shown: string) => resolveRemotePath(shown, typed);
  const resolveLocal = async (typed: string) => {
    const rest = homeRelative(typed);
    if (rest === null) return typed;
    const home = await backend.localHome();
    return rest === "" ? home : backend.localJoin(home, rest);
  };

  const paneProps = (side: Side) => ({
    columns: app.columns(side),
    canTransfer: app.connected(),
    onCopy: (text: string) => void app.logged("Copy", () => copyText(text)),
    urlOf:
      side === "remote"
        ? (path: string) => {
            const base = app.connectedSite()?.url;
            return base ? remoteUrl(base, path) : null;
          }
        : undefined,
    onMenu: (x: number, y: number, items: MenuItem[]) => app.menu.open({ x, y, items }),
    resolvePath: side === "remote" ? resolveRemote : resolveLocal,
    onTransfer: (entries: FileEntry[]) => void app.transfers.start(side, entries),
    onDropEntries: (payload: DragPayload) =>
      void app.transfers.start(payload.from, droppedEntries(payload, app.pane(payload.from).state.entries)),
    onMkdir: () => void app.fileOps.newFolder(side),
    onRename: (entry: FileEntry) => void app.fileOps.rename(side, entry),
    onDelete: (entries: FileEntry[]) => void app.fileOps.remove(side, entries),
  });

  const l = () => L.layout();

  return (
    <div class="app" ref={root}>
      <SheenDefs />
      <div class="titlebar" ref={titleBar} data-drag-region />
      <ConnectionBar />
      <div
        class="panes-row"
        ref={panesRow}
        style={{ "grid-template-columns": `minmax(0, ${l().panes}fr) ${GUTTER}px minmax(0, ${1 - l().panes}fr)` }}
      >
        <FilePane
          side="local"
          title="This computer"
          store={app.local}
          transferLabel={app.connected() ? "Upload →" : "Upload"}
          {...paneProps("local")}
        />
        <Splitter
          label="Resize file panes"
          direction="column"
          value={splitterValue("panes", l(), innerHeight())}
          onDrag={dragColumn("panes", () => panesRow, PANE_MIN, PANE_MIN)}
          onStep={stepColumn("panes", () => panesRow, PANE_MIN, PANE_MIN)}
          onReset={() => L.reset("panes")}
          onEnd={() => L.save()}
        />
        <FilePane
          side="remote"
          title={remoteTitle()}
          store={app.remote}
          transferLabel="← Download"
          placeholderTitle={app.connected() ? undefined : failure() ? "Connection failed" : "No server yet"}
          placeholderAction={failure() ? { label: "Retry", run: () => failure()?.retry() } : undefined}
          placeholder={app.connected() ? undefined : placeholder()}
          {...paneProps("remote")}
        />
      </div>
      <Splitter
        label="Resize file panes and bottom panel"
        direction="row"
        value={splitterValue("bottom", l(), innerHeight())}
        onDrag={(y) => L.set({ bottom: clampBottom(bottomAt(y, rowMetrics()), rowMetrics()) }, false)}
        onStep={(dir, large) =>
          L.set(
            {
              bottom: clampBottom(L.get().bottom + dir * (large ? BOTTOM_STEP.large : BOTTOM_STEP.small), rowMetrics()),
            },
            true,
          )
        }
        onReset={() => L.reset("bottom")}
        onEnd={() => L.save()}
      />
      <div
        class="bottom-row"
        ref={bottomRow}
        style={{
          height: `min(${l().bottom}px, 65%)`,
          "grid-template-columns": `minmax(0, ${l().queue}fr) ${GUTTER}px minmax(0, ${1 - l().queue}fr)`,
        }}
      >
        <TransferPanel />
        <Splitter
          label="Resize transfers and log"
          direction="column"
          value={splitterValue("queue", l(), innerHeight())}
          onDrag={dragColumn("queue", () => bottomRow, QUEUE_MIN, LOG_MIN)}
          onStep={stepColumn("queue", () => bottomRow, QUEUE_MIN, LOG_MIN)}
          onReset={() => L.reset("queue")}
          onEnd={() => L.save()}
        />
        <LogView />
      </div>
      <SiteManager />
      <ContextMenu />
      <DialogView />
    </div>
  );
}
