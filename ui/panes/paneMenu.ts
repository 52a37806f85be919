// What a right-click in a pane offers: on entries, what can be done with the
// selection; on empty space, what can be done in the folder.
import type { FileEntry, Side } from "../client/types";
import type { MenuItem } from "../shell/menuService";

export interface PaneMenuContext {
  side: Side;
  /** The folder shown. */
  folder: string;
  /** The selection the menu acts on; empty for a click on empty space. */
  selection: FileEntry[];
  /** Whether a transfer can start (a server is connected). */
  canTransfer: boolean;
  /** The URL of a server path; absent for the local pane or when unknown. */
  urlOf?: (path: string) => string | null;
  transfer(entries: FileEntry[]): void;
  open(entry: FileEntry): void;
  rename(entry: FileEntry): void;
  remove(entries: FileEntry[]): void;
  mkdir(): void;
  copy(text: string): void;
  refresh(): void;
}

const opens = (e: FileEntry) => e.kind === "dir" || e.kind === "link";

export function paneMenu(c: PaneMenuContext): MenuItem[] {
  const sel = c.selection;
  const one = sel.length === 1 ? sel[0] : null;
  const paths = sel.length > 0 ? sel.map((e) => e.path) : [c.folder];
  const urls = c.urlOf ? paths.map(c.urlOf) : [];
  const items: MenuItem[] = [];
  if (sel.length > 0) {
    items.push({
      label: c.side === "local" ? "Upload" : "Download",
      disabled: !c.canTransfer,
      run: () => c.transfer(sel),
    });
    if (one && opens(one)) items.push({ label: "Open folder", run: () => c.open(one) });
    items.push(
      { label: "Rename", disabled: one === null, run: () => one && c.rename(one), group: true },
      { label: "Delete", run: () => c.remove(sel) },
    );
  }
  items.push(
    { label: "New folder", run: c.mkdir, group: sel.length > 0 },
    { label: sel.length > 1 ? "Copy paths" : "Copy path", run: () => c.copy(paths.join("\n")), group: true },
  );
  if (urls.length > 0 && urls.every((u) => u !== null)) {
    items.push({ label: sel.length > 1 ? "Copy URLs" : "Copy URL", run: () => c.copy(urls.join("\n")) });
  }
  items.push({ label: "Refresh", run: c.refresh, group: true });
  return items;
}
