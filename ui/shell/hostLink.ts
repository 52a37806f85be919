// What the window does with the host for as long as it is open: the start-up
// requests, the host's events, and the disconnect when it closes.
import * as backend from "../client/backend";
import { errorText } from "../client/errors";
import { hostLogLine } from "./activityLog";
import type { AppContextValue } from "./appContext";

/** Loads the home folder and the sites, listens to the host; the returned stop ends both and the session. */
export function startHostLink(app: AppContextValue): () => void {
  let stopped = false;
  const unlisten: (() => void)[] = [];
  const keep = (subscribed: Promise<() => void>) =>
    void subscribed.then((un) => {
      if (stopped) un();
      else unlisten.push(un);
    });

  // The two start-up requests run side by side.
  void backend.localHome().then(
    (home) => app.local.load(home),
    (err) => app.log.append("error", `Home folder: ${errorText(err)}`),
  );
  void backend.loadSites().then(
    (sites) => app.setSites(sites),
    (err) => app.log.append("error", `Loading sites: ${errorText(err)}`),
  );
  keep(backend.onTransfer((ev) => app.transfers.handle(ev)));
  keep(backend.onUnreadableMessage((problem) => app.log.append("error", `Host: ${problem}`)));
  keep(
    backend.onHostLost(() => {
      // The server session lived in the host; without it the page must not go on showing "Landed".
      const wasConnected = app.connected();
      app.setSessionId(null);
      app.setConnectedSite(null);
      app.remote.clear();
      app.log.append(
        "error",
        wasConnected
          ? "Lost the connection to the Vintrel FTP host; the server session has ended"
          : "Lost the connection to the Vintrel FTP host",
      );
    }),
  );
  keep(
    backend.onLog((payload) => {
      const line = hostLogLine(payload);
      if (line) app.log.appendSoon(line.kind, line.text);
    }),
  );

  return () => {
    stopped = true;
    for (const un of unlisten.splice(0)) un();
    const id = app.sessionId();
    // Closing the window: nobody is left to wait for or read the answer.
    if (id !== null) backend.disconnect(id).catch(() => {});
  };
}
