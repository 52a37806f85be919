// The transfer flow: entries of one pane become upload or download jobs on the
// host's queue, one enqueue call at a time, after asking before overwriting.
import type { FileEntry } from "../client/types";
import { exactName, remoteJoin } from "../client/format";
import { findClashes, overwriteBody } from "./clashes";
import { isSafeEntryName, unsafeNameLine } from "./safeName";
import type { Direction, Side, TransferTracker } from "./tracker";

export interface PaneView {
  /** The folder the pane shows. */
  path(): string;
  entries(): readonly FileEntry[];
}

export interface FlowPorts {
  sessionId(): string | null;
  pane(side: Side): PaneView;
  confirm(title: string, body: string, ok?: string, danger?: boolean): Promise<boolean>;
  logged(label: string, action: () => Promise<unknown>): Promise<boolean>;
  appendError(text: string): void;
  localJoin(dir: string, name: string): Promise<string>;
  enqueueTransfer(
    sessionId: string,
    direction: Direction,
    localPath: string,
    remotePath: string,
    isDir: boolean,
  ): Promise<number>;
  tracker: TransferTracker;
}

const other = (side: Side): Side => (side === "local" ? "remote" : "local");

/**
 * Queues `entries` from the pane of side `from`. Never rejects: a failure to
 * queue one entry is logged and the next one is still queued.
 */
export async function runTransfers(ports: FlowPorts, from: Side, entries: readonly FileEntry[]): Promise<void> {
  const sessionId = ports.sessionId();
  if (sessionId === null || entries.length === 0) return;
  const direction: Direction = from === "local" ? "upload" : "download";
  const to = other(from);

  let wanted = entries;
  if (direction === "download") {
    wanted = entries.filter((e) => isSafeEntryName(exactName(e)));
    for (const e of entries) if (!isSafeEntryName(exactName(e))) ports.appendError(unsafeNameLine(e.name));
    if (wanted.length === 0) return;
  }

  const clashes = findClashes(wanted, ports.pane(to).entries());
  if (clashes.length > 0) {
    const yes = await ports.confirm(
      "Overwrite existing items?",
      overwriteBody(clashes.map((e) => e.name)),
      "Overwrite",
      true,
    );
    if (!yes) return;
  }

  for (const entry of wanted) {
    await ports.logged(`Queue ${entry.name}`, async () => {
      const isDir = entry.kind === "dir";
      // Joined with the exact name, so a name that is not UTF-8 keeps its bytes.
      const name = exactName(entry);
      const localPath = direction === "upload" ? entry.path : await ports.localJoin(ports.pane("local").path(), name);
      const remotePath = direction === "upload" ? remoteJoin(ports.pane("remote").path(), name) : entry.path;
      const id = await ports.enqueueTransfer(sessionId, direction, localPath, remotePath, isDir);
      ports.tracker.recordJob(id, {
        direction,
        name: entry.name,
        to: ports.pane(to).path(),
        request: { localPath, remotePath, isDir },
      });
    });
  }
}
