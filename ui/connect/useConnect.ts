// The bar's form and the connect flow, shared by the connection bar and the
// site manager. One of each per window: the state hangs off the app context.
import { batch, createSignal, type Accessor } from "solid-js";
import * as backend from "../client/backend";
import { connParamsFromSite } from "../client/protocols";
import type { ConnParams, Site } from "../client/types";
import type { AppContextValue } from "../shell/appContext";
import { formForSite, initialBarForm, type BarForm } from "./bar";
import { runConnect, runDisconnect, type ConnectPorts } from "./connectFlow";

export interface Connector {
  form: Accessor<BarForm>;
  setForm(update: (form: BarForm) => BarForm): void;
  /** Loads a saved site into the bar, as choosing it in the site selector does. */
  pickSite(id: string): void;
  connect(params: ConnParams, site?: Site, remoteDir?: string): Promise<void>;
  /** Connects to a saved site with `password` (empty: the saved one, if any). */
  connectSite(site: Site, password: string): Promise<void>;
  disconnect(): Promise<void>;
}

/** The window's connector, which the app context holds. */
export function useConnector(app: AppContextValue): Connector {
  return app.connector;
}

/** The bar's form and the connect flow over the app's state; the app context makes one. */
export function makeConnector(app: AppContextValue): Connector {
  const [form, setForm] = createSignal<BarForm>(initialBarForm());
  const ports: ConnectPorts = {
    connect: (params) => backend.connect(params, app.transfers.simultaneous()),
    disconnect: backend.disconnect,
    append: app.log.append,
    logged: app.logged,
    confirm: app.dialogs.confirm,
    setConnecting: app.setConnecting,
    setFailure: (text) => app.setConnectFailure(text === null ? null : { text, retry: retryLast }),
    setSession: (s) =>
      batch(() => {
        app.setSessionId(s?.id ?? null);
        app.setConnectedSite(
          s ? { host: s.host, url: s.url, ...(s.name !== undefined ? { name: s.name } : {}) } : null,
        );
      }),
    loadLocal: (path) => app.local.load(path),
    loadRemote: (path) => app.remote.load(path),
    clearRemote: () => app.remote.clear(),
    sessionId: app.sessionId,
  };
  // The last attempt, as it was made, for the remote pane's Retry.
  let last: (() => Promise<void>) | null = null;
  const attempt = (run: () => Promise<void>) => {
    last = run;
    return run();
  };
  const retryLast = () => void (last && !app.connecting() && last());
  const pickSite = (id: string) => setForm((f) => formForSite(f, app.sites(), id));
  return {
    form,
    setForm,
    pickSite,
    connect: (params, site, remoteDir) => attempt(() => runConnect(ports, params, site, remoteDir)),
    connectSite: (site, password) => {
      pickSite(site.id);
      return attempt(() => runConnect(ports, connParamsFromSite(site, password), site));
    },
    disconnect: () => runDisconnect(ports),
  };
}
