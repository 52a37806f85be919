/**
 * The object the host injects before the page's script runs, whichever
 * transport serves the page (the desktop window or the loopback bridge).
 */
export interface InvokeOptions {
  /**
   * Called at most once, before the call settles, with a large listing
   * result that holds only its leading entries, so they can be shown while
   * the rest is read. The call settles right after the next paint.
   */
  preview?(partial: unknown): void;
}

/** A server link the window was started with, read by the host, or why it could not be read. */
export type LaunchRequest =
  | { protocol: "ftp" | "ftps" | "sftp"; host: string; port: number; user: string; password: string; path: string }
  | { error: string };

export interface HostBridge {
  /** Calls a host command; rejects with the command's error text. */
  invoke(cmd: string, args: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
  /** Subscribes to a host event; yields the function that ends the subscription. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  window: {
    setTheme(theme: "light" | "dark" | null): Promise<void>;
    isFullscreen(): Promise<boolean>;
    onResized(handler: () => void): Promise<() => void>;
    /** The server link the window was started with or handed since, once; null when none. */
    takeLaunch?(): Promise<LaunchRequest | null>;
    /** Calls `handler` when a later start hands the window a link. */
    onLaunch?(handler: () => void): Promise<() => void>;
  };
  platform: string;
}

declare global {
  interface Window {
    __VINTREL__?: HostBridge;
  }
}

/** The injected host, or undefined when the page runs outside a host (a plain browser tab). */
export function host(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VINTREL__;
}

/** True when the page runs inside a host transport. */
export function inHost(): boolean {
  return host() !== undefined;
}

export const NO_HOST = "The Vintrel FTP host is not available";

/**
 * Calls a host command. Resolves with its JSON result, rejects with the
 * host's error value unchanged (callers turn it into text with `errorText`).
 * Without a host it rejects with a plain text instead of throwing, so every
 * caller keeps one failure path.
 */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  const h = host();
  if (!h) return Promise.reject(NO_HOST);
  try {
    return (options ? h.invoke(cmd, args, options) : h.invoke(cmd, args)) as Promise<T>;
  } catch (err) {
    // A transport that throws synchronously is reported like a failed command.
    return Promise.reject(err);
  }
}

/** Subscribes to a host event; without a host the subscription is a no-op. */
export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const h = host();
  if (!h) return Promise.resolve(() => {});
  return h.listen(event, (p) => handler(p as T));
}
