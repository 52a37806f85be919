// The transfer flow: entries of one pane become upload or download jobs on the
// host's queue, one enqueue call at a time, after asking before overwriting.
import type { FileEntry } from "../client/types";
import { dateText, exactName, remoteJoin, sizeText } from "../client/format";
import type { OverwriteAnswer, OverwriteRequest } from "../dialogs/dialogService";
import { findClashes, freeName, isNewer, overwriteBody, resumeHint } from "./clashes";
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
  /** Asks what to do with one item that exists at the destination; null cancels the batch. */
  overwrite(req: Omit<OverwriteRequest, "kind" | "answer">): Promise<OverwriteAnswer | null>;
  logged(label: string, action: () => Promise<unknown>): Promise<boolean>;
  appendError(text: string): void;
  appendNote(text: string): void;
  localJoin(dir: string, name: string): Promise<string>;
  enqueueTransfer(
    sessionId: string,
    direction: Direction,
    localPath: string,
    remotePath: string,
    isDir: boolean,
    resume?: boolean,
  ): Promise<number>;
  tracker: TransferTracker;
}

const other = (side: Side): Side => (side === "local" ? "remote" : "local");

/** One entry to queue, the name it gets at the destination, and whether it continues the file there. */
interface Target {
  entry: FileEntry;
  name: string;
  resume?: boolean;
}

const sideText = (e: FileEntry) =>
  [e.kind === "dir" ? "folder" : sizeText(e.size), dateText(e.modified)].filter((t) => t !== "").join(", ");

/**
 * Decides, entry by entry, what each clash becomes: every question is asked
 * before anything is queued, so cancelling queues nothing. An answer with
 * "Apply to all" answers the clashes after it.
 */
async function chooseTargets(
  ports: FlowPorts,
  wanted: readonly FileEntry[],
  existing: readonly FileEntry[],
): Promise<Target[] | null> {
  const clashes = new Set(findClashes(wanted, existing));
  if (clashes.size === 0) return wanted.map((entry) => ({ entry, name: exactName(entry) }));
  const there = new Map(existing.map((e) => [exactName(e), e]));
  // Names the batch will have used at the destination, so two renames never meet.
  const taken = new Set([...there.keys(), ...wanted.filter((e) => !clashes.has(e)).map(exactName)]);
  const body = overwriteBody([...clashes].map((e) => e.name));
  let forAll: OverwriteAnswer | null = null;
  let asked = 0;
  const out: Target[] = [];
  for (const entry of wanted) {
    const name = exactName(entry);
    const target = there.get(name);
    if (!clashes.has(entry) || !target) {
      out.push({ entry, name });
      continue;
    }
    asked++;
    const proposed = freeName(name, taken, entry.kind === "dir");
    const resume = resumeHint(entry, target);
    let answer: OverwriteAnswer | null = forAll;
    const fresh = answer === null;
    if (answer === null) {
      answer = await ports.overwrite({
        title: "Overwrite existing items?",
        body,
        detail:
          `“${entry.name}”${clashes.size > 1 ? ` (${asked} of ${clashes.size})` : ""}` +
          `\nNew: ${sideText(entry)}\nExisting: ${sideText(target)}`,
        proposed,
        resume,
        remaining: clashes.size - asked,
        nameProblem: (n) => {
          if (!isSafeEntryName(n)) return "Not a usable name";
          return taken.has(n) ? `“${n}” exists there too` : null;
        },
      });
      if (answer === null) return null;
      if (answer.all) forAll = answer;
    }
    switch (answer.action) {
      case "overwrite":
        out.push({ entry, name });
        break;
      case "resume":
        // For the rest of a batch: continued where it can be, else overwritten.
        out.push(resume === null ? { entry, name } : { entry, name, resume: true });
        break;
      case "newer":
        if (isNewer(entry, target)) out.push({ entry, name });
        else ports.appendNote(`Skipped ${entry.name}: the one there is not older`);
        break;
      case "rename": {
        const to = fresh && answer.name !== "" ? answer.name : proposed;
        taken.add(to);
        out.push({ entry, name: to });
        break;
      }
      case "skip":
        break;
    }
  }
  return out;
}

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

  const targets = await chooseTargets(ports, wanted, ports.pane(to).entries());
  if (targets === null) return;

  for (const { entry, name, resume } of targets) {
    await ports.logged(`Queue ${entry.name}`, async () => {
      const isDir = entry.kind === "dir";
      // Joined with the exact name, so a name that is not UTF-8 keeps its bytes.
      const localPath = direction === "upload" ? entry.path : await ports.localJoin(ports.pane("local").path(), name);
      const remotePath = direction === "upload" ? remoteJoin(ports.pane("remote").path(), name) : entry.path;
      const id = resume
        ? await ports.enqueueTransfer(sessionId, direction, localPath, remotePath, isDir, true)
        : await ports.enqueueTransfer(sessionId, direction, localPath, remotePath, isDir);
      const shown = name === exactName(entry) ? entry.name : name;
      ports.tracker.recordJob(id, {
        direction,
        name: shown,
        to: ports.pane(to).path(),
        request: resume ? { localPath, remotePath, isDir, resume } : { localPath, remotePath, isDir },
      });
    });
  }
}
