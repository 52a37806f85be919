import { For, onCleanup, onMount, Show, type JSX } from "solid-js";
import { host } from "../client/host";
import { PROTOCOLS } from "../client/protocols";
import type { ProtocolId } from "../client/types";
import { Brand } from "../shell/Brand";
import { useApp } from "../shell/appContext";
import { ThemePicker } from "../themes/ThemePicker";
import {
  barParams,
  exampleHost,
  matchesSite,
  parsePortField,
  pickedSite,
  saveRequest,
  sitesByName,
  usesSavedPassword,
  withProtocol,
  type BarForm,
} from "./bar";
import "./connect.css";
import { openLaunch } from "./launch";
import { useConnector } from "./useConnect";

/**
 * The strip across the top: quick connect, saved sites, connect and
 * disconnect, theme. Return in any field submits, like the Connect button.
 */
export function ConnectionBar() {
  const app = useApp();
  const conn = useConnector(app);
  const form = conn.form;
  const set = <K extends keyof BarForm>(key: K, value: BarForm[K]) => conn.setForm((f) => ({ ...f, [key]: value }));

  const site = () => pickedSite(form(), app.sites());
  const matches = () => matchesSite(form(), site());
  const savedPassword = () => usesSavedPassword(form(), app.sites());
  const sftp = () => form().protocol === "sftp";
  const withKey = () => sftp() && form().keyPath.trim() !== "";
  const locked = () => app.connected();
  const hostEmpty = () => form().host.trim() === "";

  // A link the window was started with, and those later starts hand over.
  let passwordField: HTMLInputElement | undefined;
  const launch = () => void openLaunch(app, conn, () => passwordField?.focus());
  onMount(() => {
    launch();
    let stop: (() => void) | null = null;
    let gone = false;
    void host()
      ?.window.onLaunch?.(launch)
      .then((un) => {
        if (gone) un();
        else stop = un;
      });
    onCleanup(() => {
      gone = true;
      stop?.();
    });
  });

  const submit: JSX.EventHandler<HTMLFormElement, SubmitEvent> = (e) => {
    e.preventDefault();
    if (app.connected()) {
      void conn.disconnect();
      return;
    }
    if (app.connecting() || hostEmpty()) return;
    const s = site();
    void conn.connect(barParams(form(), app.sites()), matchesSite(form(), s) ? s : undefined);
  };

  const text = (key: "host" | "user" | "password" | "keyPath") => ({
    value: form()[key],
    onInput: (e: InputEvent & { currentTarget: HTMLInputElement }) => set(key, e.currentTarget.value),
  });

  return (
    <header class="connbar" data-drag-region>
      <Brand />
      <form class="connbar-form" data-drag-region onSubmit={submit}>
        <select
          class="site-select"
          title="Saved sites"
          aria-label="Saved sites"
          disabled={locked()}
          value={site() ? form().siteId : ""}
          onChange={(e) => conn.pickSite(e.currentTarget.value)}
        >
          <option value="" selected={!site()}>
            Quick connect
          </option>
          <For each={sitesByName(app.sites())}>
            {(s) => (
              <option value={s.id} selected={s.id === site()?.id}>
                {s.name}
              </option>
            )}
          </For>
        </select>
        <button
          type="button"
          title="Add, edit and delete saved sites"
          onClick={() => {
            const s = site();
            app.openSiteManager(s ? { selectId: s.id } : {});
          }}
        >
          Sites
        </button>
        <select
          class="protocol-select"
          title="FTPS is FTP with encryption. SFTP is a different protocol that runs over SSH (usually port 22)."
          aria-label="Protocol"
          disabled={locked()}
          value={form().protocol}
          onChange={(e) => conn.setForm((f) => withProtocol(f, e.currentTarget.value as ProtocolId))}
        >
          <For each={PROTOCOLS}>
            {(p) => (
              <option value={p.id} selected={p.id === form().protocol}>
                {p.label}
              </option>
            )}
          </For>
        </select>
        <input
          class="field host-field"
          aria-label="Host"
          placeholder={`Host, e.g. ${exampleHost(form().protocol)}`}
          autocapitalize="off"
          autocorrect="off"
          spellcheck={false}
          disabled={locked()}
          {...text("host")}
        />
        <input
          class="field port-field"
          type="number"
          min="1"
          max="65535"
          aria-label="Port"
          title="Port"
          disabled={locked()}
          value={form().port === 0 ? "" : String(form().port)}
          onInput={(e) => set("port", parsePortField(e.currentTarget.value))}
        />
        <input
          class="field user-field"
          aria-label="User"
          placeholder={sftp() ? "Username" : "User"}
          title={sftp() ? undefined : "Leave empty to log in anonymously"}
          autocapitalize="off"
          autocorrect="off"
          spellcheck={false}
          disabled={locked()}
          {...text("user")}
        />
        <label
          class="visually-hidden"
          for="connbar-password"
          title={withKey() ? "Passphrase for the key file (leave empty if none)" : undefined}
        >
          {withKey() ? "Passphrase" : "Password"}
        </label>
        <input
          ref={passwordField}
          id="connbar-password"
          class="field password-field"
          type="password"
          autocomplete="off"
          placeholder={savedPassword() ? "Saved" : withKey() ? "Passphrase" : "Password"}
          title={savedPassword() ? "Using the password saved in the keychain. Type to use a different one." : undefined}
          disabled={locked()}
          {...text("password")}
        />
        <Show when={sftp()}>
          <input
            class="field key-field"
            aria-label="Key file"
            title="Private key file, e.g. ~/.ssh/id_ed25519. Leave key and password empty to use your SSH agent."
            placeholder="Key file (optional)"
            autocapitalize="off"
            autocorrect="off"
            spellcheck={false}
            disabled={locked()}
            {...text("keyPath")}
          />
        </Show>
        <Show when={form().protocol === "ftps"}>
          <label class="check" title="Accept self-signed or mismatched certificates">
            <input
              type="checkbox"
              disabled={locked()}
              checked={form().acceptInvalidCerts}
              onChange={(e) => set("acceptInvalidCerts", e.currentTarget.checked)}
            />
            Trust any cert
          </label>
        </Show>
        <Show when={!sftp()}>
          <label class="check" title="Passive mode works through most firewalls and NAT">
            <input
              type="checkbox"
              disabled={locked()}
              checked={form().passive}
              onChange={(e) => set("passive", e.currentTarget.checked)}
            />
            Passive
          </label>
        </Show>
        <span class="connbar-push" data-drag-region />
        {/* The end of the bar wraps as one piece, so no control is left alone on a line. */}
        <span class="connbar-end">
          <Show when={app.connected()}>
            <span class="landed-badge" title="Connected">
              <span class="landed-dot" />
              Landed
            </span>
          </Show>
          <button
            type="button"
            title="Save these settings as a site"
            disabled={hostEmpty()}
            onClick={() => app.openSiteManager(saveRequest(form(), app.sites()))}
          >
            {matches() ? "Edit site…" : "Save…"}
          </button>
          <button
            type="submit"
            class={app.connected() && !app.connecting() ? "danger" : "primary"}
            disabled={app.connecting()}
          >
            {app.connecting() ? "Connecting…" : app.connected() ? "Disconnect" : "Connect"}
          </button>
          <ThemePicker />
        </span>
      </form>
    </header>
  );
}
