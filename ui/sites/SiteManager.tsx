import { createSignal, Show } from "solid-js";
import type { Site } from "../client/types";
import { useConnector } from "../connect/useConnect";
import { createDismiss, type Dismiss } from "../dialogs/dismiss";
import { Modal } from "../dialogs/Modal";
import { useApp } from "../shell/appContext";
import { SiteFormView } from "./SiteFormView";
import { SiteList } from "./SiteList";
import {
  blankForm,
  displayName,
  duplicateOf,
  filterSites,
  formFrom,
  initialState,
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
 * Stays mounted, so the window opens afresh each time and its dismissal
 * knows the keys held before it opened.
 */
export function SiteManager() {
  const app = useApp();
  const dismiss = createDismiss({ modal: true });
  return (
    <Show when={app.siteManager()}>
      <SiteManagerDialog dismiss={dismiss} />
    </Show>
  );
}

function SiteManagerDialog(props: { dismiss: Dismiss }) {
  const app = useApp();
  const connector = useConnector(app);
  const actions = app.siteActions;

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
  const currentRemote = () => (app.connected() && app.remote.state.path ? app.remote.state.path : null);
  const currentLocal = () => app.local.state.path || null;

  /** Every change of a field marks the form as changed. */
  const edit = (update: (f: SiteForm) => SiteForm) => {
    setFormValue(update);
    setDirty(true);
  };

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

  return (
    <Modal
      dismiss={props.dismiss}
      onDismiss={() => void close()}
      class="dialog sites-dialog"
      backdropClass="backdrop sites-backdrop"
      labelledBy="sites-title"
    >
      <div class="sites-head">
        <h2 id="sites-title">Saved sites</h2>
        <button type="button" class="icon-btn" title="Close" aria-label="Close" onClick={() => void close()}>
          ✕
        </button>
      </div>
      <div class="sites-body">
        <SiteList
          search={search()}
          onSearch={setSearch}
          sites={filtered()}
          selectedId={selectedId()}
          newSiteName={isNew() ? form().name.trim() || displayName(form()) || "New site" : null}
          onSelect={(id) => void select(id)}
          onOpen={(site) => {
            if (!app.connected() && !dirty()) connectSite(site, "");
          }}
          canDuplicate={form().host.trim() !== ""}
          onDuplicate={duplicate}
          onDelete={() => void remove()}
        />
        <SiteFormView
          form={form()}
          edit={edit}
          saved={selected()}
          currentRemote={currentRemote()}
          currentLocal={currentLocal()}
          error={error()}
          dirty={dirty()}
          isNew={isNew()}
          saving={saving()}
          connected={app.connected()}
          onSave={() => void save()}
          onClose={() => void close()}
          onConnect={() => void connect()}
        />
      </div>
    </Modal>
  );
}
