// The window's transfers: the rows, the bookkeeping of the host's `transfer`
// events, the flow that queues jobs, and the "simultaneous transfers" setting.
// One per window, made with the app context, so the rows outlive the panel
// that shows them and every view reaches the same queue.
import type { Accessor } from "solid-js";
import * as backend from "../client/backend";
import type { FileEntry, Side } from "../client/types";
import type { OverwriteAnswer, OverwriteRequest } from "../dialogs/dialogService";
import type { ActivityLog } from "../shell/activityLog";
import type { PaneStore } from "../panes/paneStore";
import { createSimultaneousSetting } from "./simultaneous";
import { makeTransferTracker, type TransferRow } from "./tracker";
import { createTransferRows, type TransferRows } from "./transferRows";
import { runTransfers } from "./transferFlow";

export interface TransferServiceDeps {
  sessionId: Accessor<string | null>;
  connected: Accessor<boolean>;
  pane(side: Side): PaneStore;
  overwrite(req: Omit<OverwriteRequest, "kind" | "answer">): Promise<OverwriteAnswer | null>;
  log: Pick<ActivityLog, "append" | "logged">;
}

export interface TransferService {
  /** The rows shown, newest first, and their clean-up. */
  rows: Pick<TransferRows, "list" | "clearFinished" | "remove">;
  /** Queues `entries` of the pane of side `from`, asking before overwriting. */
  start(from: Side, entries: readonly FileEntry[]): Promise<void>;
  /** Handles one host `transfer` event, whatever its shape. */
  handle(payload: unknown): void;
  cancel(id: number): void;
  /** Whether a failed job can go on the queue again (its paths are known). */
  canRetry(id: number): boolean;
  /** Queues a failed job again as a new job with the same paths; the host carries on from what it kept. */
  retry(id: number): void;
  /** Whether the row's destination folder can be shown now. */
  canShowInFolder(row: TransferRow): boolean;
  /** Lists the folder the row delivered into, in the pane that shows it, with the item selected. */
  showInFolder(row: TransferRow): Promise<void>;
  /** How many connections a session's transfers may use; read at each connect. */
  simultaneous: Accessor<number>;
  setSimultaneous(n: number): void;
}

export function createTransferService(deps: TransferServiceDeps): TransferService {
  const rows = createTransferRows();
  const setting = createSimultaneousSetting();
  const appendError = (text: string) => deps.log.append("error", text);
  const appendNote = (text: string) => deps.log.append("info", text);
  const tracker = makeTransferTracker({
    rows,
    now: () => performance.now(),
    refresh: (side) => void deps.pane(side).refresh(),
    appendError,
    appendNote,
  });

  const canRetry = (id: number) => tracker.jobInfo(id)?.request !== undefined;

  return {
    rows,
    start: (from, entries) =>
      runTransfers(
        {
          sessionId: deps.sessionId,
          pane: (side) => ({ path: () => deps.pane(side).state.path, entries: () => deps.pane(side).state.entries }),
          overwrite: deps.overwrite,
          logged: deps.log.logged,
          appendError,
          appendNote,
          localJoin: backend.localJoin,
          enqueueTransfer: backend.enqueueTransfer,
          tracker,
        },
        from,
        entries,
      ),
    handle: tracker.handle,
    cancel: (id) => void deps.log.logged("Cancel", () => backend.cancelTransfer(id)),
    canRetry,
    retry: (id) => {
      const info = tracker.jobInfo(id);
      if (!info?.request) return;
      const { localPath, remotePath, isDir, resume } = info.request;
      void deps.log.logged(`Retry ${info.name}`, async () => {
        const sessionId = deps.sessionId();
        if (sessionId === null) throw new Error("Not connected");
        const newId = await backend.enqueueTransfer(sessionId, info.direction, localPath, remotePath, isDir, resume);
        tracker.recordJob(newId, info);
      });
    },
    canShowInFolder: (r) => r.to !== null && r.direction !== null && !(r.direction === "upload" && !deps.connected()),
    showInFolder: async (r) => {
      if (r.to === null || r.direction === null) return;
      const pane = deps.pane(r.direction === "upload" ? "remote" : "local");
      if ((await pane.load(r.to)) !== null) return;
      const hit = pane.state.entries.find((e) => e.name === r.name);
      if (hit) pane.select(hit.path, "single");
    },
    simultaneous: setting.value,
    setSimultaneous: setting.set,
  };
}
