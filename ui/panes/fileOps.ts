import * as backend from "../client/backend";
import { remoteJoin } from "../client/format";
import type { FileEntry, Side } from "../client/types";
import type { PaneStore } from "./paneStore";

/** What the file operations of a pane need from the rest of the window. */
export interface FileOpsDeps {
  prompt(title: string, value?: string, ok?: string, selection?: [number, number]): Promise<string | null>;
  confirm(title: string, body: string, ok?: string, danger?: boolean): Promise<boolean>;
  logged(label: string, action: () => Promise<unknown>): Promise<boolean>;
  sessionId(): string | null;
  api?: Pick<
    typeof backend,
    "localJoin" | "localMkdir" | "localRename" | "localDelete" | "remoteMkdir" | "remoteRename" | "remoteDelete"
  >;
}

export const DELETE_TEXT: Record<Side, string> = {
  local: "This permanently deletes from your computer. It does not go to the Trash and cannot be undone.",
  remote: "This permanently deletes from the server, including everything inside folders. It cannot be undone.",
};

/** The session id, or a rejection the logged action reports like the host would. */
function session(deps: FileOpsDeps): string {
  const id = deps.sessionId();
  if (id === null) throw "Not connected";
  return id;
}

/** A path for `name` inside the pane's folder: joined by the host locally, by "/" remotely. */
function childPath(deps: FileOpsDeps, store: PaneStore, name: string): Promise<string> {
  const api = deps.api ?? backend;
  return store.side === "local"
    ? api.localJoin(store.state.path, name)
    : Promise.resolve(remoteJoin(store.state.path, name));
}

/** Asks for a name and creates that folder in the pane's folder; refreshes on success. */
export async function newFolder(deps: FileOpsDeps, store: PaneStore): Promise<void> {
  const api = deps.api ?? backend;
  const name = await deps.prompt("New folder name", "", "Create");
  if (name === null) return;
  const ok = await deps.logged("Create folder", async () => {
    const path = await childPath(deps, store, name);
    if (store.side === "local") await api.localMkdir(path);
    else await api.remoteMkdir(session(deps), path);
  });
  if (ok) await store.refresh();
}

/** Asks for a new name for `entry` and renames it; an unchanged or blank name sends nothing. */
export async function renameEntry(deps: FileOpsDeps, store: PaneStore, entry: FileEntry): Promise<void> {
  const api = deps.api ?? backend;
  // Typing replaces the name and keeps the extension, as file managers do.
  const dot = entry.kind === "dir" ? -1 : entry.name.lastIndexOf(".");
  const stem: [number, number] = [0, dot > 0 ? dot : entry.name.length];
  const name = await deps.prompt(`Rename “${entry.name}”`, entry.name, "Rename", stem);
  if (name === null || name === entry.name) return;
  const ok = await deps.logged("Rename", async () => {
    const to = await childPath(deps, store, name);
    if (store.side === "local") await api.localRename(entry.path, to);
    else await api.remoteRename(session(deps), entry.path, to);
  });
  if (ok) await store.refresh();
}

/**
 * Confirms, then deletes the entries one after another in listing order.
 * A failure is logged and the rest are still deleted; the pane is refreshed
 * once at the end whatever failed.
 */
export async function deleteEntries(deps: FileOpsDeps, store: PaneStore, entries: FileEntry[]): Promise<void> {
  const api = deps.api ?? backend;
  if (entries.length === 0) return;
  const what = entries.length === 1 ? `“${entries[0].name}”` : `${entries.length} items`;
  const yes = await deps.confirm(`Delete ${what}?`, DELETE_TEXT[store.side], "Delete", true);
  if (!yes) return;
  for (const e of entries) {
    await deps.logged(`Delete ${e.name}`, async () => {
      if (store.side === "local") await api.localDelete(e.path);
      else await api.remoteDelete(session(deps), e.path, e.kind === "dir");
    });
  }
  await store.refresh();
}

/** The file operations of the window's two panes. */
export interface FileOps {
  newFolder(side: Side): Promise<void>;
  rename(side: Side, entry: FileEntry): Promise<void>;
  remove(side: Side, entries: FileEntry[]): Promise<void>;
}

export function createFileOps(deps: FileOpsDeps, pane: (side: Side) => PaneStore): FileOps {
  return {
    newFolder: (side) => newFolder(deps, pane(side)),
    rename: (side, entry) => renameEntry(deps, pane(side), entry),
    remove: (side, entries) => deleteEntries(deps, pane(side), entries),
  };
}
