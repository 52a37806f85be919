import { createSignal, For, Show, type JSX } from "solid-js";
import * as backend from "../client/backend";
import { PROTOCOLS } from "../client/protocols";
import type { ProtocolId, Site } from "../client/types";
import { exampleHost, withProtocol } from "../connect/bar";
import { useConnector } from "../connect/useConnect";
import { useApp } from "../shell/app-context";
import { makeSiteActions } from "./siteActions";
import {
  blankForm,
  displayName,
  duplicateOf,
  filterSites,
  formFrom,
  initialState,
  keyWording,
  passwordPlaceholder,
  protocolBadge,
  validate,
  type SiteForm,
} from "./siteForm";
import "./sites.css";

/** A version 4 UUID for a new site. */
function newSiteId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/**
 * The "Saved sites" window: a list of sites and a form over a copy of one
 * of them. Unsaved changes are asked about before they are thrown away.
 */
export function SiteManager() {
  const app = useApp();
  const connector = useConnector(app);
  const actions = makeSiteActions({
    sites: app.sites,
    setSites: app.setSites,
    saveSites: backend.saveSites,
    setSitePassword: backend.setSitePassword,
    logged: app.logged,
    append: app.log.append,
  });

  const start = initialState(app.siteManager(), app.sites());
  const [search, setSearch] = createSignal("");
  const [selectedId, setSelectedId] = createSignal(start.selectedId);
  const [dirty, setDirty] = createSignal(start.dirty);
  const [saving, setSaving] = createSignal(false);
  const [form, setFormValue] = createSignal<SiteForm>(start.form);
  const [error, setError] = createSignal("");

  const selected = () => app.sites().find((s) => s.id === selectedId());
  const filtered = () => filterSites(app.sites(), search());
  const isNew = () => selectedId() === "";
  const sftp = () => form().protocol === "sftp";
  const wording = () => keyWording(form());
  const currentRemote = () => (app.connected() && app.remote.state.path ? app.remote.state.path : null);
  const currentLocal = () => app.local.state.path || null;

  /** Every change of a field marks the form as changed. */
  const edit = (update: (f: SiteForm) => SiteForm) => {
    setFormValue(update);
    setDirty(true);
  };
  const field = <K extends keyof SiteForm>(key: K, value: SiteForm[K]) => edit((f) => ({ ...f, [key]: value }));

  const load = (id: string, site?: Site) => {
    setSelectedId(id);
    setFormValue(site ? formFrom(site) : blankForm());
    setDirty(false);
  };

  const discardAgreed = () =>
    dirty()
      ? app.dialogs.confirm(
          "Discard unsaved changes?",
          "Your changes to this site haven't been saved.",
          "Discard",
          true,
        )
      : Promise.resolve(true);

  const select = async (id: string) => {
    if (id === selectedId() || !(await discardAgreed())) return;
    load(
      id,
      app.sites().find((s) => s.id === id),
    );
  };

  const close = async () => {
    if (await discardAgreed()) app.closeSiteManager();
  };

  /** Saves the form; yields the saved site, or null when it was not saved. */
  const save = async (): Promise<Site | null> => {
    const v = validate(form(), selectedId(), newSiteId);
    if (v.message !== undefined) {
      setError(v.message);
      return null;
    }
    setError("");
    setSaving(true);
    const failed = await actions.onSave(v.site, form().password);
    setSaving(false);
    if (failed !== null) {
      // Shown here too: the log is behind the dialog.
      setError(failed);
      return null;
    }
    load(v.site.id, v.site);
    return v.site;
  };

  const duplicate = () => {
    const v = validate(form(), selectedId(), () => "");
    if (v.message !== undefined) {
      setError(v.message);
      return;
    }
    setSelectedId("");
    setFormValue(duplicateOf(v.site));
    setDirty(true);
  };

  const remove = async () => {
    const site = selected();
    if (!site) return;
    const yes = await app.dialogs.confirm(
      `Delete “${site.name}”?`,
      "This removes the saved site and any password saved for it in the keychain. Files on the server are not affected.",
      "Delete",
      true,
    );
    if (!yes || !(await actions.onDelete(site))) return;
    const next = filtered().find((s) => s.id !== site.id);
    load(next?.id ?? "", next);
  };

  const connectSite = (site: Site, password: string) => {
    app.closeSiteManager();
    void connector.connectSite(site, password);
  };

  const connect = async () => {
    const password = form().password;
    const site = dirty() || isNew() ? await save() : (selected() ?? null);
    if (site) connectSite(site, password);
  };

  const onSubmit: JSX.EventHandler<HTMLFormElement, SubmitEvent> = (e) => {
    e.preventDefault();
    if (!saving()) void save();
  };

  const text = (key: "name" | "host" | "user" | "password") => ({
    value: form()[key],
    onInput: (e: InputEvent & { currentTarget: HTMLInputElement }) => field(key, e.currentTarget.value),
  });
  const optional = (key: "keyPath" | "remoteDir" | "localDir") => ({
    value: form()[key] ?? "",
    onInput: (e: InputEvent & { currentTarget: HTMLInputElement }) => field(key, e.currentTarget.value),
  });

  return (
    <div
      class="backdrop sites-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) void close();
      }}
    >
      <div
        class="dialog sites-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="sites-title"
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            void close();
          }
        }}
      >
        <div class="sites-head">
          <h2 id="sites-title">Saved sites</h2>
          <button type="button" class="icon-btn" title="Close" aria-label="Close" onClick={() => void close()}>
            ✕
          </button>
        </div>
        <div class="sites-body">
          <div class="sites-side">
            <input
              class="field"
              type="search"
              placeholder="Search sites"
              aria-label="Search sites"
              value={search()}
              onInput={(e) => setSearch(e.currentTarget.value)}
            />
            <ul class="sites-list" role="listbox" aria-label="Saved sites">
              <Show when={isNew()}>
                <li class="site-row selected" role="option" aria-selected="true">
                  <b class="site-name">{form().name.trim() || displayName(form()) || "New site"}</b>
                  <span class="site-sub">Not saved yet</span>
                </li>
              </Show>
              <For each={filtered()}>
                {(s) => (
                  <li
                    class="site-row"
                    classList={{ selected: s.id === selectedId() }}
                    role="option"
                    aria-selected={s.id === selectedId()}
                    title="Double-click to connect"
                    onClick={() => void select(s.id)}
                    onDblClick={() => {
                      if (!app.connected() && !dirty()) connectSite(s, "");
                    }}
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
              <button type="button" disabled={isNew()} onClick={() => void select("")}>
                New
              </button>
              <button type="button" disabled={form().host.trim() === ""} onClick={duplicate}>
                Duplicate
              </button>
              <button type="button" class="danger" disabled={isNew()} onClick={() => void remove()}>
                Delete
              </button>
            </div>
          </div>
          <form class="site-form" onSubmit={onSubmit}>
            <label class="site-field">
              <span>Name</span>
              <input class="field" placeholder={displayName(form()) || "My server"} {...text("name")} />
            </label>
            <label class="site-field">
              <span>Protocol</span>
              <select
                class="field"
                value={form().protocol}
                onChange={(e) => edit((f) => withProtocol(f, e.currentTarget.value as ProtocolId))}
              >
                <For each={PROTOCOLS}>
                  {(p) => (
                    <option value={p.id} selected={p.id === form().protocol}>
                      {p.label}
                    </option>
                  )}
                </For>
              </select>
            </label>
            <div class="site-line">
              <label class="site-field grow">
                <span>Host</span>
                <input
                  class="field"
                  placeholder={exampleHost(form().protocol)}
                  autocapitalize="off"
                  autocorrect="off"
                  spellcheck={false}
                  {...text("host")}
                />
              </label>
              <label class="site-field port">
                <span>Port</span>
                <input
                  class="field"
                  type="number"
                  min="1"
                  max="65535"
                  value={form().port === 0 ? "" : String(form().port)}
                  onInput={(e) => {
                    const n = Number.parseInt(e.currentTarget.value, 10);
                    field("port", Number.isFinite(n) && n > 0 ? n : 0);
                  }}
                />
              </label>
            </div>
            <label class="site-field">
              <span>User</span>
              <input
                class="field"
                placeholder={sftp() ? "username" : "anonymous"}
                autocapitalize="off"
                autocorrect="off"
                spellcheck={false}
                {...text("user")}
              />
            </label>
            <Show when={sftp()}>
              <label class="site-field" title="Leave key file and password empty to use your SSH agent.">
                <span>Key file</span>
                <input
                  class="field"
                  placeholder="optional, ~/.ssh/id_ed25519"
                  autocapitalize="off"
                  autocorrect="off"
                  spellcheck={false}
                  {...optional("keyPath")}
                />
              </label>
            </Show>
            <label class="site-field">
              <span>{wording()}</span>
              <input
                class="field"
                type="password"
                autocomplete="off"
                placeholder={passwordPlaceholder(selected(), form())}
                {...text("password")}
              />
            </label>
            <label class="check">
              <input
                type="checkbox"
                checked={form().savePassword}
                onChange={(e) => field("savePassword", e.currentTarget.checked)}
              />
              Save {wording().toLowerCase()} in the system keychain
            </label>
            <fieldset class="site-folders">
              <legend>Open these folders after connecting (optional)</legend>
              <FolderField
                label="Server folder"
                placeholder="Login folder"
                value={form().remoteDir}
                current={currentRemote()}
                onChange={(v) => field("remoteDir", v)}
              />
              <FolderField
                label="Local folder"
                placeholder="Unchanged"
                value={form().localDir}
                current={currentLocal()}
                onChange={(v) => field("localDir", v)}
              />
            </fieldset>
            <Show when={form().protocol === "ftps"}>
              <label class="check" title="Accept self-signed or mismatched certificates">
                <input
                  type="checkbox"
                  checked={form().acceptInvalidCerts}
                  onChange={(e) => field("acceptInvalidCerts", e.currentTarget.checked)}
                />
                Trust any certificate (self-signed servers)
              </label>
            </Show>
            <Show when={!sftp()}>
              <label class="check" title="Passive mode works through most firewalls and NAT">
                <input
                  type="checkbox"
                  checked={form().passive}
                  onChange={(e) => field("passive", e.currentTarget.checked)}
                />
                Passive mode
              </label>
            </Show>
            <Show when={error()}>
              <div class="site-error" role="alert">
                {error()}
              </div>
            </Show>
            <div class="site-actions">
              <span class="site-status">{dirty() ? "Unsaved changes" : isNew() ? "" : "Saved"}</span>
              <button type="button" onClick={() => void close()}>
                Close
              </button>
              <button type="submit" disabled={saving() || (!isNew() && !dirty())}>
                Save
              </button>
              <button
                type="button"
                class="primary"
                disabled={saving() || app.connected() || form().host.trim() === ""}
                title={app.connected() ? "Disconnect first" : "Save changes and connect"}
                onClick={() => void connect()}
              >
                Connect
              </button>
            </div>
          </form>
        </div>
      </div>
    </div>
  );
}

function FolderField(props: {
  label: string;
  placeholder: string;
  value: string | null;
  current: string | null;
  onChange(value: string): void;
}) {
  return (
    <div class="site-field">
      <span>{props.label}</span>
      <div class="folder-line">
        <input
          class="field mono"
          aria-label={props.label}
          placeholder={props.placeholder}
          value={props.value ?? ""}
          onInput={(e) => props.onChange(e.currentTarget.value)}
        />
        <Show when={props.current}>
          {(folder) => (
            <button type="button" title={folder()} onClick={() => props.onChange(folder())}>
              Use current
            </button>
          )}
        </Show>
      </div>
    </div>
  );
}
