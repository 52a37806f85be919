import { invoke, listen, type InvokeOptions } from "./host";
import type { ConnParams, ConnectResult, Listing, Site, TransferDirection, TransferEvent } from "./types";

/*
 * One function per host command the page uses. Each sends exactly the keys
 * shown and passes a failure through unchanged: none catches, orders or
 * retries; callers that must not let an old answer win guard themselves.
 */

/** `simultaneousTransfers`: the connections the session's transfers may use; the host's default when left out. */
export const connect = (params: ConnParams, simultaneousTransfers?: number) =>
  invoke<ConnectResult>(
    "connect",
    simultaneousTransfers === undefined ? { params } : { params, simultaneousTransfers },
  );
export const disconnect = (sessionId: string) => invoke<void>("disconnect", { sessionId });

/**
 * A listing's leading entries, handed over before the whole of a large
 * listing has been read; for display only, as the rest may still fail.
 */
export type ListingPreview = (partial: Listing) => void;

/** Options that pass a listing preview on only when it has a listing's shape. */
function previewing(preview: ListingPreview | undefined): InvokeOptions | undefined {
  if (!preview) return undefined;
  return {
    preview(p) {
      const l = p as Partial<Listing> | null;
      if (
        l &&
        typeof l.path === "string" &&
        (l.parent === null || typeof l.parent === "string") &&
        Array.isArray(l.entries)
      )
        preview(l as Listing);
    },
  };
}

export const remoteList = (sessionId: string, path: string, preview?: ListingPreview) =>
  invoke<Listing>("remote_list", { sessionId, path }, previewing(preview));
export const remoteMkdir = (sessionId: string, path: string) => invoke<void>("remote_mkdir", { sessionId, path });
export const remoteDelete = (sessionId: string, path: string, isDir: boolean) =>
  invoke<void>("remote_delete", { sessionId, path, isDir });
export const remoteRename = (sessionId: string, from: string, to: string) =>
  invoke<void>("remote_rename", { sessionId, from, to });

export const localHome = () => invoke<string>("local_home", {});
export const localList = (path: string, preview?: ListingPreview) =>
  invoke<Listing>("local_list", { path }, previewing(preview));
export const localMkdir = (path: string) => invoke<void>("local_mkdir", { path });
export const localDelete = (path: string) => invoke<void>("local_delete", { path });
export const localRename = (from: string, to: string) => invoke<void>("local_rename", { from, to });
/** Local paths are always joined by the host, whose rules decide separators and roots. */
export const localJoin = (dir: string, name: string) => invoke<string>("local_join", { dir, name });

export const enqueueTransfer = (
  sessionId: string,
  direction: TransferDirection,
  localPath: string,
  remotePath: string,
  isDir: boolean,
  /** Continue the shorter file at the destination instead of replacing it (files only). */
  resume = false,
) =>
  invoke<number>(
    "enqueue_transfer",
    resume
      ? { sessionId, direction, localPath, remotePath, isDir, resume }
      : { sessionId, direction, localPath, remotePath, isDir },
  );
export const cancelTransfer = (id: number) => invoke<void>("cancel_transfer", { id });

export const loadSites = () => invoke<Site[]>("load_sites", {});
export const saveSites = (sites: Site[]) => invoke<void>("save_sites", { sites });
export const setSitePassword = (id: string, password: string) => invoke<void>("set_site_password", { id, password });

/**
 * Subscribes to the host's `transfer` event; the handler gets each payload
 * alone, in order of arrival. Yields the function that ends the subscription.
 */
export const onTransfer = (handler: (event: TransferEvent) => void) => listen<TransferEvent>("transfer", handler);

/**
 * Subscribes to the host's `log` event: the server dialogue, connect steps and
 * transfer starts and ends, as {kind, text, job}. Yields the unsubscribe function.
 */
export const onLog = (handler: (payload: unknown) => void) => listen<unknown>("log", handler);

/**
 * Subscribes to the host's report of a message it could not read well enough
 * to answer (its id unreadable), so the call that sent it is not left waiting
 * unseen. The handler gets the host's description of the problem.
 */
export const onUnreadableMessage = (handler: (problem: string) => void) =>
  listen<{ message?: unknown }>("message_error", (p) =>
    handler(typeof p?.message === "string" ? p.message : "The host could not read a message"),
  );

/**
 * Calls `handler` when the page loses its host (the bridge stopped or
 * restarted): every session the host held for the page has ended with it.
 */
export const onHostLost = (handler: () => void) => listen("host_lost", () => handler());
