import { createEffect, createMemo, createSignal, For, Index, on, onCleanup, onMount, Show } from "solid-js";
import { bytesText, dateText, exactSize, sizeText } from "../client/format";
import type { FileEntry, Side } from "../client/types";
import { EmptyStateArt } from "../shell/Bird";
import { ColumnHead } from "./ColumnHead";
import type { ColumnStore } from "./columnStore";
import { minRowWidth, nextSort, rowTemplate, typeText, visibleColumns, type ColumnId } from "./columns";
import { carriesEntries, DRAG_TYPE, parseDragPayload, type DragPayload } from "./drag";
import { EntryIcon } from "./EntryIcon";
import type { MenuItem } from "../shell/menuService";
import { paneMenu } from "./paneMenu";
import type { PaneStore } from "./paneStore";
import { jumpTarget, type MoveKey } from "./selection";
import { ROW_HEIGHT, rowWindow, scrollToReveal } from "./virtual";

export interface FilePaneProps {
  side: Side;
  title: string;
  store: PaneStore;
  /** The pane's column widths and hidden columns. */
  columns: ColumnStore;
  /** Text of the primary transfer button. */
  transferLabel: string;
  onTransfer(entries: FileEntry[]): void;
  onMkdir(): void;
  onRename(entry: FileEntry): void;
  onDelete(entries: FileEntry[]): void;
  /** Whether a transfer can start from this pane (a server is connected). */
  canTransfer: boolean;
  onCopy(text: string): void;
  /** The URL of a server path, for the remote pane. */
  urlOf?: (path: string) => string | null;
  /** What a typed path means, against the folder shown; the typed text when absent. */
  resolvePath?: (typed: string, shown: string) => Promise<string>;
  /** A button under the placeholder (Retry after a failed connect). */
  placeholderAction?: { label: string; run(): void };
  /** Entries of the other pane dropped onto this one. */
  onDropEntries(payload: DragPayload): void;
  /** Opens the context menu at a point of the window. */
  onMenu(x: number, y: number, items: MenuItem[]): void;
  /** Present only while the pane has nothing to show (remote pane, disconnected). */
  placeholderTitle?: string;
  placeholder?: string;
}

function cellText(id: ColumnId, e: FileEntry): string {
  switch (id) {
    case "size":
      return e.kind === "dir" ? "" : sizeText(e.size);
    case "type":
      return typeText(e);
    case "modified":
      return dateText(e.modified);
    default:
      return e.name;
  }
}

/**
 * One file pane: head with the path field, toolbar, the listing and the
 * foot. Only the rows in view are in the document, so a folder of 100,000
 * entries costs what a screenful costs.
 */
export function FilePane(props: FilePaneProps) {
  const store = props.store;
  const s = store.state;
  const columns = props.columns;
  const [pathText, setPathText] = createSignal("");
  const [dropping, setDropping] = createSignal(false);
  const [scrollTop, setScrollTop] = createSignal(0);
  const [viewHeight, setViewHeight] = createSignal(600);
  const [rowsOffset, setRowsOffset] = createSignal(0);
  let list: HTMLDivElement | undefined;
  let rowsEl: HTMLDivElement | undefined;
  let pane!: HTMLElement;

  const placeholderShown = () => props.placeholder !== undefined;
  // While a large listing is on its way its leading rows are shown for
  // display only: nothing acts on them, and the listing they will become is
  // not there yet to act on either.
  const idle = () => s.preview === null;
  const shownEntries = () => s.preview?.entries ?? s.entries;
  const shownParent = () => (s.preview ? s.preview.parent : s.parent);
  const template = createMemo(() => rowTemplate(columns.settings()));
  const visible = createMemo(() => visibleColumns(columns.settings()));

  // The path field follows the listed folder, and after a failed listing
  // shows again the folder that is still listed (the reason is above the list).
  createEffect(
    on(
      () => s.path,
      (p) => setPathText(p),
    ),
  );
  createEffect(
    on(
      () => s.error,
      (err) => err !== null && setPathText(s.path),
      { defer: true },
    ),
  );
  const goTo = async (typed: string) => {
    let to = typed;
    try {
      if (props.resolvePath) to = await props.resolvePath(typed, s.path);
    } catch {
      // Asked for as typed: the listing's failure says what is wrong.
    }
    void store.load(to);
  };
  createEffect(
    on(
      () => s.preview?.path,
      (p) => p !== undefined && setPathText(p),
      { defer: true },
    ),
  );

  const measure = () => {
    if (!list) return;
    setViewHeight(list.clientHeight || 600);
    setRowsOffset(rowsEl?.offsetTop ?? 0);
  };
  // The error box and the up row move the first row down.
  createEffect(on([() => s.error, shownParent, placeholderShown], () => queueMicrotask(measure)));
  onMount(() => {
    measure();
    if (typeof ResizeObserver !== "undefined") {
      const ro = new ResizeObserver(measure);
      const watch = () => list && ro.observe(list);
      watch();
      createEffect(on(placeholderShown, () => queueMicrotask(watch)));
      onCleanup(() => ro.disconnect());
    }
  });
  // A new listing starts at its top.
  createEffect(
    on(
      shownEntries,
      () => {
        if (list) list.scrollTop = 0;
        setScrollTop(0);
      },
      { defer: true },
    ),
  );

  const window_ = createMemo(() => rowWindow(scrollTop(), viewHeight(), rowsOffset(), shownEntries().length));
  const indices = createMemo(() => {
    const { start, end } = window_();
    const out: number[] = new Array(end - start);
    for (let i = start; i < end; i++) out[i - start] = i;
    return out;
  });

  /** Goes to the parent folder with the folder we came from selected. */
  const goUp = async () => {
    if (!idle() || s.parent === null) return;
    const from = s.path;
    if ((await store.load(s.parent)) !== null || s.path === from) return;
    const idx = s.entries.findIndex((e) => e.path === from || from.replace(/[/\\]+$/, "").endsWith(`/${e.name}`));
    if (idx < 0) return;
    store.select(s.entries[idx].path, "single");
    queueMicrotask(() => reveal(idx));
  };
  const refresh = () => {
    if (idle()) void store.refresh();
  };
  const open = (e: FileEntry) => {
    if (!idle()) return;
    if (e.kind === "dir" || e.kind === "link") void store.load(e.path);
    else props.onTransfer([e]);
  };
  const reveal = (index: number) => {
    if (!list) return;
    const head = list.querySelector<HTMLElement>(".head-row")?.offsetHeight ?? ROW_HEIGHT;
    const to = scrollToReveal(index, list.scrollTop, list.clientHeight, rowsOffset(), head);
    if (to !== null) {
      list.scrollTop = to;
      setScrollTop(to);
    }
  };

  const moveBy = (dir: MoveKey, extend: boolean) => {
    if (!idle() || !list) return;
    const page = Math.max(1, Math.floor(list.clientHeight / ROW_HEIGHT) - 2);
    const idx = store.move(dir, extend, page);
    if (idx !== null) reveal(idx);
  };
  let typed = "";
  let typedAt = 0;
  const jump = (key: string) => {
    const now = Date.now();
    typed = now - typedAt > 800 ? key : typed + key;
    typedAt = now;
    const cur = store.selectedEntries()[0];
    const at = cur ? s.entries.indexOf(cur) : -1;
    const idx = jumpTarget(
      s.entries.map((en) => en.name),
      at,
      typed,
    );
    if (idx === null) return;
    store.select(s.entries[idx].path, "single");
    reveal(idx);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    const sel = idle() ? store.selectedEntries() : [];
    const mod = e.ctrlKey || e.metaKey;
    if (mod && (e.key === "a" || e.key === "A")) {
      // The pane's entries, not the page's text.
      e.preventDefault();
      if (idle()) store.selectAll();
      return;
    }
    if (e.key.length === 1 && e.key !== " " && !mod && !e.altKey) {
      e.preventDefault();
      if (idle()) jump(e.key);
      return;
    }
    const moves: Record<string, MoveKey> = { Home: "first", End: "last", PageUp: "pageUp", PageDown: "pageDown" };
    if (moves[e.key]) {
      e.preventDefault();
      moveBy(moves[e.key], e.shiftKey);
      return;
    }
    switch (e.key) {
      case "Tab": {
        // One key from pane to pane; the other pane has no list while it shows a placeholder.
        const other = document.querySelector<HTMLElement>(`.pane-${props.side === "local" ? "remote" : "local"} .list`);
        if (!other) break;
        e.preventDefault();
        other.focus();
        break;
      }
      case "Enter":
        // Not also a keypress for whatever dialog this opens.
        e.preventDefault();
        if (sel.length === 1) open(sel[0]);
        break;
      case "Backspace":
        e.preventDefault();
        void goUp();
        break;
      case "Delete":
        if (sel.length > 0) props.onDelete(sel);
        break;
      case "F2":
        e.preventDefault();
        if (sel.length === 1) props.onRename(sel[0]);
        break;
      case "ContextMenu":
      case "F10": {
        if (e.key === "F10" && !e.shiftKey) break;
        e.preventDefault();
        if (!idle() || !list) break;
        const at = list.querySelector<HTMLElement>(".entry-row.selected") ?? list;
        const r = at.getBoundingClientRect();
        menuAt(r.left + 24, r.top + Math.min(r.height, ROW_HEIGHT), sel);
        break;
      }
      case "F5":
        // Not the browser's reload.
        e.preventDefault();
        refresh();
        break;
      case "ArrowDown":
      case "ArrowUp":
        e.preventDefault();
        moveBy(e.key === "ArrowDown" ? "down" : "up", e.shiftKey);
        break;
    }
  };

  const menuAt = (x: number, y: number, selection: FileEntry[]) =>
    props.onMenu(
      x,
      y,
      paneMenu({
        side: props.side,
        folder: s.path,
        selection,
        canTransfer: props.canTransfer,
        urlOf: props.urlOf,
        transfer: (es) => props.onTransfer(es),
        open,
        rename: (en) => props.onRename(en),
        remove: (es) => props.onDelete(es),
        mkdir: () => props.onMkdir(),
        copy: (text) => props.onCopy(text),
        refresh,
      }),
    );
  /** A right-click on a row acts on the selection, taking the row into it first; elsewhere on the folder. */
  const onContextMenu = (e: MouseEvent, entry: FileEntry | null) => {
    e.preventDefault();
    e.stopPropagation();
    if (!idle()) return;
    if (entry && !store.isSelected(entry.path)) store.select(entry.path, "single");
    menuAt(e.clientX, e.clientY, entry ? store.selectedEntries() : []);
  };

  const onRowClick = (e: MouseEvent, entry: FileEntry) => {
    if (idle()) store.select(entry.path, e.shiftKey ? "range" : e.ctrlKey || e.metaKey ? "toggle" : "single");
  };

  const onDragStart = (e: DragEvent, entry: FileEntry) => {
    if (!idle()) {
      e.preventDefault();
      return;
    }
    const wasSelected = store.isSelected(entry.path);
    if (!wasSelected) store.select(entry.path, "single");
    const paths = wasSelected ? store.selectedEntries().map((x) => x.path) : [entry.path];
    e.dataTransfer?.setData(DRAG_TYPE, JSON.stringify({ from: props.side, paths }));
    if (e.dataTransfer) e.dataTransfer.effectAllowed = "copy";
  };

  const accepts = (e: DragEvent) => idle() && !placeholderShown() && carriesEntries(e.dataTransfer?.types);
  const onDragOver = (e: DragEvent) => {
    if (!accepts(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    setDropping(true);
  };
  const onDragLeave = (e: DragEvent) => {
    if (!pane.contains(e.relatedTarget as Node | null)) setDropping(false);
  };
  const onDrop = (e: DragEvent) => {
    setDropping(false);
    if (!accepts(e)) return;
    e.preventDefault();
    const payload = parseDragPayload(e.dataTransfer?.getData(DRAG_TYPE));
    if (payload && payload.from !== props.side) {
      props.onDropEntries(payload);
    }
  };

  const selCount = () => (idle() ? s.selected.length : 0);
  const first = () => store.selectedEntries()[0];

  return (
    <section
      ref={pane}
      class={`panel pane pane-${props.side}`}
      classList={{ dropping: dropping() }}
      aria-label={props.title}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <div class="pane-head">
        <span class="pane-title" title={props.title}>
          {props.title}
        </span>
        <form
          class="path-form"
          onSubmit={(e) => {
            e.preventDefault();
            const p = pathText().trim();
            if (p !== "") void goTo(p);
          }}
        >
          <input
            class="path-field"
            type="text"
            title="Type a folder path and press Return"
            aria-label={`${props.title} folder`}
            value={pathText()}
            onInput={(e) => setPathText(e.currentTarget.value)}
            disabled={placeholderShown()}
            spellcheck={false}
            autocomplete="off"
          />
        </form>
      </div>
      <div class="toolbar">
        <button
          type="button"
          class="flat"
          title="Up (Backspace)"
          disabled={shownParent() === null || placeholderShown()}
          onClick={() => void goUp()}
        >
          ↑ Up
        </button>
        <button
          type="button"
          class="flat"
          title="Refresh (F5)"
          aria-label="Refresh"
          disabled={placeholderShown()}
          onClick={refresh}
        >
          ⟳
        </button>
        <button type="button" class="flat fold" disabled={placeholderShown()} onClick={() => idle() && props.onMkdir()}>
          New folder
        </button>
        <button
          type="button"
          class="flat fold"
          title="Rename (F2)"
          disabled={selCount() !== 1}
          onClick={() => props.onRename(first())}
        >
          Rename
        </button>
        <button
          type="button"
          class="flat fold"
          title="Delete (Del)"
          disabled={selCount() === 0}
          onClick={() => props.onDelete(store.selectedEntries())}
        >
          Delete
        </button>
        {/* Stands in for the folded buttons when the pane is narrow. */}
        <button
          type="button"
          class="flat more-btn"
          title="More actions"
          aria-label="More actions"
          aria-haspopup="menu"
          disabled={placeholderShown()}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            const sel = idle() ? store.selectedEntries() : [];
            const one = sel.length === 1 ? sel[0] : null;
            props.onMenu(r.left, r.bottom, [
              { label: "New folder", run: () => idle() && props.onMkdir() },
              { label: "Rename", disabled: one === null, run: () => one && props.onRename(one) },
              { label: "Delete", disabled: sel.length === 0, run: () => props.onDelete(sel) },
            ]);
          }}
        >
          ⋯
        </button>
        <button
          type="button"
          class="primary transfer-btn"
          disabled={selCount() === 0 || !props.canTransfer}
          onClick={() => props.onTransfer(store.selectedEntries())}
        >
          {props.transferLabel}
        </button>
      </div>
      <Show
        when={!placeholderShown()}
        fallback={
          <div class="placeholder">
            <EmptyStateArt />
            <div class="placeholder-title">{props.placeholderTitle}</div>
            <div class="placeholder-text selectable">{props.placeholder}</div>
            <Show when={props.placeholderAction}>
              {(action) => (
                <button type="button" class="primary" onClick={() => action().run()}>
                  {action().label}
                </button>
              )}
            </Show>
          </div>
        }
      >
        <div
          ref={list}
          class="list"
          tabIndex={0}
          role="listbox"
          aria-multiselectable="true"
          aria-label={`${props.title} files`}
          onKeyDown={onKeyDown}
          onContextMenu={(e) => onContextMenu(e, null)}
          onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        >
          <div class="list-inner" style={{ "min-width": `${minRowWidth(columns.settings())}px` }}>
            <ColumnHead
              columns={columns}
              list={() => list}
              sort={store.sort()}
              onSort={(column) => idle() && store.setSort(nextSort(store.sort(), column))}
            />
            <Show when={s.error}>
              <div class="error-box selectable" role="alert">
                {s.errorPath !== null && s.errorPath !== s.path ? `${s.errorPath}: ${s.error}` : s.error}
              </div>
            </Show>
            <Show when={shownParent() !== null}>
              <div
                class="row up-row"
                style={{ "grid-template-columns": template() }}
                title={shownParent() ?? ""}
                onDblClick={() => void goUp()}
              >
                <div class="cell cell-name">
                  <EntryIcon kind="up" />
                  <span class="cell-text">..</span>
                </div>
              </div>
            </Show>
            <div class="rows" ref={rowsEl} style={{ height: `${shownEntries().length * ROW_HEIGHT}px` }}>
              {/* Rows are kept by their place in the window, not by entry: scrolling
                  refills the same elements instead of building new ones. */}
              <Index each={indices()}>
                {(i) => {
                  const entry = () => shownEntries()[i()];
                  return (
                    <Show when={entry()}>
                      {(en) => (
                        <div
                          class="row entry-row"
                          classList={{ selected: selCount() > 0 && store.isSelected(en().path) }}
                          role="option"
                          aria-selected={selCount() > 0 && store.isSelected(en().path)}
                          aria-posinset={i() + 1}
                          aria-setsize={idle() ? s.entries.length : -1}
                          style={{
                            "grid-template-columns": template(),
                            transform: `translateY(${i() * ROW_HEIGHT}px)`,
                          }}
                          title={bytesText(en().path)}
                          draggable={idle()}
                          onClick={(e) => onRowClick(e, en())}
                          onDblClick={() => open(en())}
                          onContextMenu={(e) => onContextMenu(e, en())}
                          onDragStart={(e) => onDragStart(e, en())}
                        >
                          <For each={visible()}>
                            {(col) => (
                              <div
                                class={`cell cell-${col.id} ${col.cls}`}
                                title={
                                  col.id === "size" && en().kind !== "dir" ? `${exactSize(en())} bytes` : undefined
                                }
                              >
                                <Show when={col.id === "name"}>
                                  <EntryIcon kind={en().kind} />
                                </Show>
                                <span class="cell-text">{cellText(col.id, en())}</span>
                                {/* Names that show alike with U+FFFD differ in these bytes. */}
                                <Show when={col.id === "name" && en().rawName}>
                                  {(raw) => <span class="cell-raw">{bytesText(raw())}</span>}
                                </Show>
                              </div>
                            )}
                          </For>
                        </div>
                      )}
                    </Show>
                  );
                }}
              </Index>
            </div>
            <Show when={s.entries.length === 0 && !s.loading && s.error === null}>
              <div class="empty-folder">Empty folder</div>
            </Show>
          </div>
        </div>
      </Show>
      <div class="pane-foot">
        <span>{s.loading ? "Loading…" : `${s.entries.length} items`}</span>
        <Show when={selCount() > 0}>
          <span>{selCount()} selected</span>
        </Show>
      </div>
    </section>
  );
}
