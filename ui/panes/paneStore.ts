import { batch, createSignal, untrack } from "solid-js";
import { errorText } from "../client/errors";
import type { FileEntry, Listing, Side } from "../client/types";
import { readStoredJson, writeStored } from "../shell/storage";
import { parseSort, sortEntries, sortStorageKey, type SortKey } from "./columns";
import { moveTarget, select as selectRule, type MoveKey, type SelectMode } from "./selection";

export interface PaneState {
  path: string;
  parent: string | null;
  entries: FileEntry[];
  selected: string[];
  anchor: string | null;
  loading: boolean;
  error: string | null;
  /** The folder the failed listing asked for. */
  errorPath: string | null;
  /**
   * The leading entries of the listing the pane is waiting for, once a
   * large answer has begun to arrive; for display only, until the whole
   * listing replaces the rest of the state (or the load fails).
   */
  preview: Listing | null;
}

export interface PaneStore {
  readonly side: Side;
  /** Reactive, read-only state. */
  readonly state: PaneState;
  /**
   * Lists `path`. Resolves null on success and the error text on failure,
   * whether or not the answer was applied: only the latest request of this
   * store changes the pane.
   */
  load(path: string): Promise<string | null>;
  /** `load` of the current folder. */
  refresh(): Promise<string | null>;
  select(path: string, mode: SelectMode): void;
  /**
   * Keyboard movement from the anchor's row (`page` rows for PageUp and
   * PageDown); yields the index of the row taken, or null.
   */
  move(dir: MoveKey, extend: boolean, page?: number): number | null;
  /** Selects every entry. */
  selectAll(): void;
  /** The order of the listing, kept for this pane. */
  sort(): SortKey;
  setSort(sort: SortKey): void;
  /** Forgets the folder: no path, no entries, no selection, no error. */
  clear(): void;
  /** Selected entries in listing order. */
  selectedEntries(): FileEntry[];
  /** Whether `path` is selected (constant time, for rendering many rows). */
  isSelected(path: string): boolean;
}

/** Lists a folder; may hand `preview` the leading part of a large answer first. */
export type Loader = (path: string, preview: (partial: Listing) => void) => Promise<Listing>;

/** A pane's listing, selection and loading state over `loader`. */
export function createPaneStore(side: Side, loader: Loader): PaneStore {
  const [sort, setSortKey] = createSignal<SortKey>(parseSort(readStoredJson(sortStorageKey(side))));
  // Plain signals rather than a deep store: a listing may hold 100,000
  // entries, and wrapping each in a proxy would cost more than rendering.
  const [path, setPath] = createSignal("");
  const [parent, setParent] = createSignal<string | null>(null);
  const [entries, setEntries] = createSignal<FileEntry[]>([]);
  const [selected, setSelected] = createSignal<string[]>([]);
  const [anchor, setAnchor] = createSignal<string | null>(null);
  const [loading, setLoading] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [errorPath, setErrorPath] = createSignal<string | null>(null);
  const [preview, setPreview] = createSignal<Listing | null>(null);
  const state: PaneState = {
    get path() {
      return path();
    },
    get parent() {
      return parent();
    },
    get entries() {
      return entries();
    },
    get selected() {
      return selected();
    },
    get anchor() {
      return anchor();
    },
    get loading() {
      return loading();
    },
    get error() {
      return error();
    },
    get errorPath() {
      return errorPath();
    },
    get preview() {
      return preview();
    },
  };

  let seq = 0;
  let selectedSet = new Set<string>();
  let order: string[] | null = null;
  const paths = () => (order ??= untrack(entries).map((e) => e.path));

  const setSelection = (next: string[], at: string | null) => {
    selectedSet = new Set(next);
    batch(() => {
      setSelected(next);
      setAnchor(at);
    });
  };

  const load = async (to: string): Promise<string | null> => {
    const mine = ++seq;
    batch(() => {
      setLoading(true);
      setError(null);
      setPreview(null);
    });
    let listing: Listing;
    try {
      listing = await loader(to, (partial) => {
        if (mine === seq) setPreview(partial);
      });
    } catch (err) {
      const text = errorText(err);
      if (mine === seq) {
        batch(() => {
          setPreview(null);
          setLoading(false);
          setErrorPath(to);
          setError(text);
        });
      }
      return text;
    }
    if (mine === seq) {
      batch(() => {
        order = null;
        setEntries(sortEntries(Array.isArray(listing.entries) ? listing.entries : [], untrack(sort)));
        setPath(listing.path);
        setParent(listing.parent ?? null);
        setSelection([], null);
        setPreview(null);
        setLoading(false);
      });
    }
    return null;
  };

  const store: PaneStore = {
    side,
    state,
    load,
    refresh: () => load(untrack(path)),
    select(at, mode) {
      const cur = { selected: untrack(selected), anchor: untrack(anchor) };
      const next = selectRule(cur, at, mode, mode === "range" ? paths() : []);
      setSelection(next.selected, next.anchor);
    },
    move(dir, extend, page = 1) {
      const idx = moveTarget(untrack(anchor), paths(), dir, page);
      if (idx === null) return null;
      store.select(paths()[idx], extend ? "range" : "single");
      return idx;
    },
    selectAll() {
      const all = paths();
      setSelection([...all], untrack(anchor) ?? all[0] ?? null);
    },
    sort,
    setSort(next) {
      setSortKey(next);
      writeStored(sortStorageKey(side), JSON.stringify(next));
      batch(() => {
        order = null;
        setEntries((list) => sortEntries(list, next));
      });
    },
    clear() {
      // An answer still on its way belongs to the folder being forgotten.
      seq++;
      batch(() => {
        order = null;
        setEntries([]);
        setPath("");
        setParent(null);
        setSelection([], null);
        setError(null);
        setPreview(null);
        setLoading(false);
      });
    },
    selectedEntries() {
      if (selected().length === 0) return [];
      return entries().filter((e) => selectedSet.has(e.path));
    },
    isSelected(p) {
      selected();
      return selectedSet.has(p);
    },
  };
  return store;
}
