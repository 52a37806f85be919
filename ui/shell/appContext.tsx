import { createContext, createSignal, useContext, type Accessor, type JSX } from "solid-js";
import * as backend from "../client/backend";
import type { Site, Side } from "../client/types";
import { makeConnector, type Connector } from "../connect/useConnect";
import { createDialogService, type DialogService } from "../dialogs/dialogService";
import { createColumnStore, type ColumnStore } from "../panes/columnStore";
import { createFileOps, type FileOps } from "../panes/fileOps";
import { createPaneStore, type PaneStore } from "../panes/paneStore";
import { makeSiteActions, type SiteActions } from "../sites/siteActions";
import { createTransferService, type TransferService } from "../transfers/transferService";
import { createActivityLog, type ActivityLog } from "./activityLog";
import { createMenuService, type MenuService } from "./menuService";
import { createLayoutStore, type LayoutStore } from "./layoutStore";

/** The server the window is connected to. */
export interface ConnectedSite {
  host: string;
  /** The saved site's name; absent for a quick connection. */
  name?: string;
  /** The server's address as the start of a URL ("sftp://user@host:2222"); absent when unknown. */
  url?: string;
}

/** A connect that failed: its reason and the same attempt again. */
export interface ConnectFailure {
  text: string;
  retry(): void;
}

/** What opened the site manager; the manager is open while one is set. */
export interface SiteManagerRequest {
  /** Id of a site to select. */
  selectId?: string;
  /** A partial site (with a password) to start from. */
  draft?: Partial<Site> & { password?: string };
}

/**
 * The state and services the views share. Every view reaches it through
 * `useApp()`; tests can build one with `makeAppContext()`.
 */
export interface AppContextValue {
  /** The activity log: `lines()`, `append(kind, text)`, `logged(label, action)`. */
  log: ActivityLog;
  /**
   * Shortcut for `log.logged`: runs an action under a label, logs
   * "<label>: <error text>" when it fails, and resolves true or false.
   */
  logged: ActivityLog["logged"];
  /** The one modal dialog: `prompt(...)` and `confirm(...)`. */
  dialogs: DialogService;
  /** The one context menu. */
  menu: MenuService;
  /** The bar's form and the connect flow, shared by the bar and the site manager. */
  readonly connector: Connector;
  /** The splitter positions. */
  layout: LayoutStore;
  /** The local pane's store (loader `local_list`). */
  local: PaneStore;
  /** The remote pane's store (loader `remote_list` with the current session; "Not connected" without one). */
  remote: PaneStore;
  /** The store of a side. */
  pane(side: Side): PaneStore;
  /** New folder, rename and delete in either pane, through the dialogs and the log. */
  fileOps: FileOps;
  /** The column settings of a side's pane. */
  columns(side: Side): ColumnStore;

  /** Current session id, or null while disconnected. */
  sessionId: Accessor<string | null>;
  setSessionId(id: string | null): void;
  /** The connected server, or null while disconnected. */
  connectedSite: Accessor<ConnectedSite | null>;
  setConnectedSite(site: ConnectedSite | null): void;
  /** True while a connect flow runs. */
  connecting: Accessor<boolean>;
  setConnecting(on: boolean): void;
  /** Why the last connect failed, with a way to try it again; null otherwise. */
  connectFailure: Accessor<ConnectFailure | null>;
  setConnectFailure(failure: ConnectFailure | null): void;
  /** True while a session is open. */
  connected: Accessor<boolean>;
  /** The server folder shown in the remote pane (empty while disconnected). */
  cwd: Accessor<string>;

  /** The saved sites as last loaded or saved. */
  sites: Accessor<Site[]>;
  setSites(sites: Site[]): void;
  /** Saving and deleting a site (with its keychain password). */
  siteActions: SiteActions;

  /** The request that keeps the site manager open, or null while it is closed. */
  siteManager: Accessor<SiteManagerRequest | null>;
  openSiteManager(request: SiteManagerRequest): void;
  closeSiteManager(): void;

  /** The transfer rows, the flow that queues jobs and the handler of host `transfer` events. */
  transfers: TransferService;
}

const AppContext = createContext<AppContextValue>();

/** Builds the shared state; the remote loader reads the session id at call time. */
export function makeAppContext(): AppContextValue {
  const log = createActivityLog();
  const [sessionId, setSessionId] = createSignal<string | null>(null);
  const [connectedSite, setConnectedSite] = createSignal<ConnectedSite | null>(null);
  const [connecting, setConnecting] = createSignal(false);
  const [connectFailure, setConnectFailure] = createSignal<ConnectFailure | null>(null);
  const [sites, setSites] = createSignal<Site[]>([]);
  const [siteManager, setSiteManager] = createSignal<SiteManagerRequest | null>(null);

  const local = createPaneStore("local", backend.localList);
  const remote = createPaneStore("remote", (path, preview) => {
    const id = sessionId();
    return id === null ? Promise.reject("Not connected") : backend.remoteList(id, path, preview);
  });

  const pane = (side: Side) => (side === "local" ? local : remote);
  const columnStores = { local: createColumnStore("local"), remote: createColumnStore("remote") };
  const connected = () => sessionId() !== null;
  const dialogs = createDialogService();
  const storeSites = (list: Site[]) => setSites(Array.isArray(list) ? list : []);

  let connector: Connector | null = null;
  const value: AppContextValue = {
    // Made on first use: it reads the rest of this value.
    get connector() {
      return (connector ??= makeConnector(value));
    },
    log,
    logged: log.logged,
    dialogs,
    menu: createMenuService(),
    layout: createLayoutStore(),
    local,
    remote,
    pane,
    columns: (side) => columnStores[side],
    fileOps: createFileOps({ prompt: dialogs.prompt, confirm: dialogs.confirm, logged: log.logged, sessionId }, pane),
    sessionId,
    setSessionId: (id) => setSessionId(id),
    connectedSite,
    setConnectedSite: (s) => setConnectedSite(s),
    connecting,
    setConnecting: (on) => setConnecting(on),
    connectFailure,
    setConnectFailure: (f) => setConnectFailure(f),
    connected,
    cwd: () => remote.state.path,
    sites,
    setSites: storeSites,
    siteActions: makeSiteActions({
      sites,
      setSites: storeSites,
      saveSites: backend.saveSites,
      setSitePassword: backend.setSitePassword,
      logged: log.logged,
      append: log.append,
    }),
    siteManager,
    openSiteManager: (req) => setSiteManager(req),
    closeSiteManager: () => setSiteManager(null),
    transfers: createTransferService({ sessionId, connected, pane, overwrite: dialogs.overwrite, log }),
  };
  return value;
}

export function AppProvider(props: { value: AppContextValue; children: JSX.Element }) {
  return <AppContext.Provider value={props.value}>{props.children}</AppContext.Provider>;
}

/** The shared state; throws a clear message when used outside `<AppProvider>`. */
export function useApp(): AppContextValue {
  const ctx = useContext(AppContext);
  if (!ctx) throw new Error("useApp() must be used inside <AppProvider>");
  return ctx;
}
