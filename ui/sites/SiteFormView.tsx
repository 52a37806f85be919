import { For, Show, type JSX } from "solid-js";
import { PROTOCOLS } from "../client/protocols";
import type { ProtocolId, Site } from "../client/types";
import { exampleHost, withProtocol } from "../connect/bar";
import { displayName, keyWording, passwordPlaceholder, type SiteForm } from "./siteForm";

/** The right side of the site manager: the fields of one site and its actions. */
export function SiteFormView(props: {
  form: SiteForm;
  /** Changes the form; every change marks it as changed. */
  edit(update: (form: SiteForm) => SiteForm): void;
  /** The site as saved, or undefined for a new one. */
  saved: Site | undefined;
  /** The folders the panes show now, offered for the folders to open. */
  currentRemote: string | null;
  currentLocal: string | null;
  error: string;
  dirty: boolean;
  isNew: boolean;
  saving: boolean;
  connected: boolean;
  onSave(): void;
  onClose(): void;
  onConnect(): void;
}) {
  const form = () => props.form;
  const sftp = () => form().protocol === "sftp";
  const wording = () => keyWording(form());
  const field = <K extends keyof SiteForm>(key: K, value: SiteForm[K]) => props.edit((f) => ({ ...f, [key]: value }));
  const text = (key: "name" | "host" | "user" | "password") => ({
    value: form()[key],
    onInput: (e: InputEvent & { currentTarget: HTMLInputElement }) => field(key, e.currentTarget.value),
  });
  const optional = (key: "keyPath" | "remoteDir" | "localDir") => ({
    value: form()[key] ?? "",
    onInput: (e: InputEvent & { currentTarget: HTMLInputElement }) => field(key, e.currentTarget.value),
  });
  const onSubmit: JSX.EventHandler<HTMLFormElement, SubmitEvent> = (e) => {
    e.preventDefault();
    if (!props.saving) props.onSave();
  };

  return (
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
          onChange={(e) => props.edit((f) => withProtocol(f, e.currentTarget.value as ProtocolId))}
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
          placeholder={passwordPlaceholder(props.saved, form())}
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
          current={props.currentRemote}
          onChange={(v) => field("remoteDir", v)}
        />
        <FolderField
          label="Local folder"
          placeholder="Unchanged"
          value={form().localDir}
          current={props.currentLocal}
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
          <input type="checkbox" checked={form().passive} onChange={(e) => field("passive", e.currentTarget.checked)} />
          Passive mode
        </label>
      </Show>
      <Show when={props.error}>
        <div class="site-error" role="alert">
          {props.error}
        </div>
      </Show>
      <div class="site-actions">
        <span class="site-status">{props.dirty ? "Unsaved changes" : props.isNew ? "" : "Saved"}</span>
        <button type="button" onClick={() => props.onClose()}>
          Close
        </button>
        <button type="submit" disabled={props.saving || (!props.isNew && !props.dirty)}>
          Save
        </button>
        <button
          type="button"
          class="primary"
          disabled={props.saving || props.connected || form().host.trim() === ""}
          title={props.connected ? "Disconnect first" : "Save changes and connect"}
          onClick={() => props.onConnect()}
        >
          Connect
        </button>
      </div>
    </form>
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
