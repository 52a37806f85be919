import { For, Show } from "solid-js";
import type { Site } from "../client/types";
import { protocolBadge } from "./siteForm";

/** The left side of the site manager: search, the sites, and New, Duplicate and Delete. */
export function SiteList(props: {
  search: string;
  onSearch(text: string): void;
  sites: readonly Site[];
  selectedId: string;
  /** The unsaved new site's name, shown first while it is selected. */
  newSiteName: string | null;
  onSelect(id: string): void;
  /** A double-click: connect to that site at once. */
  onOpen(site: Site): void;
  canDuplicate: boolean;
  onDuplicate(): void;
  onDelete(): void;
}) {
  const isNew = () => props.newSiteName !== null;
  return (
    <div class="sites-side">
      <input
        class="field"
        type="search"
        placeholder="Search sites"
        aria-label="Search sites"
        value={props.search}
        onInput={(e) => props.onSearch(e.currentTarget.value)}
      />
      <ul class="sites-list" role="listbox" aria-label="Saved sites">
        <Show when={props.newSiteName}>
          {(name) => (
            <li class="site-row selected" role="option" aria-selected="true">
              <b class="site-name">{name()}</b>
              <span class="site-sub">Not saved yet</span>
            </li>
          )}
        </Show>
        <For each={props.sites}>
          {(s) => (
            <li
              class="site-row"
              classList={{ selected: s.id === props.selectedId }}
              role="option"
              aria-selected={s.id === props.selectedId}
              title="Double-click to connect"
              onClick={() => props.onSelect(s.id)}
              onDblClick={() => props.onOpen(s)}
            >
              <b class="site-name">{s.name}</b>
              <span class="site-sub">
                <span class="proto-badge">{protocolBadge(s.protocol)}</span>
                {s.user ? `${s.user}@` : ""}
                {s.host}
                {s.savePassword ? " · 🔑" : ""}
              </span>
            </li>
          )}
        </For>
      </ul>
      <div class="sites-buttons">
        <button type="button" disabled={isNew()} onClick={() => props.onSelect("")}>
          New
        </button>
        <button type="button" disabled={!props.canDuplicate} onClick={() => props.onDuplicate()}>
          Duplicate
        </button>
        <button type="button" class="danger" disabled={isNew()} onClick={() => props.onDelete()}>
          Delete
        </button>
      </div>
    </div>
  );
}
