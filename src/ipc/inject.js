// The page's one way to the host, run before any page script by both
// transports: the desktop window (WebKit script message handler "vintrel";
// the host answers by calling the receiver defined below) and the loopback
// bridge (a WebSocket at /ipc carrying the token the page was opened with).
//
// The messages are the same on both:
//   page -> host  {"id": N, "cmd": NAME, "args": OBJECT}
//   host -> page  {"id": N, "ok": VALUE} or {"id": N, "err": TEXT[, "detail": {...}]}
//                 {"event": NAME, "payload": VALUE}
// The desktop window adds calls to the window itself, {"id": N, "win": NAME,
// "args": OBJECT}, and its own notices {"window": "resized", "payload": SIZE}
// and {"window": "launch"} (a server link waits: call takeLaunch).
//
// A call may ask for a preview of a large listing reply: the result with only
// its leading entries, handed over before the whole reply is parsed so the
// first screenful can be painted while the rest is read. Parsing a reply of
// 100,000 entries takes longer than several frames; its first rows do not.
// Messages are still handled strictly in the order they arrive.
(() => {
  "use strict";
  if (window.__VINTREL__) return;

  const pending = new Map(); // call id -> { resolve, reject, preview }
  const listeners = new Map(); // event name -> Set of handlers
  const resizeHandlers = new Set();
  const launchHandlers = new Set();
  let nextId = 1;

  const textOf = (e) => (e && typeof e.message === "string" ? e.message : String(e));

  // Replies shorter than this are parsed whole at once: that takes less than
  // a frame, so a preview would only add work.
  const PREVIEW_MIN_LENGTH = 1 << 20;
  // More rows than the tallest pane shows.
  const PREVIEW_ENTRIES = 200;
  const UNREADABLE = "unreadable reply from the host";
  const HOST_LOST = "connection to the host was lost";

  // ---- A scanner for the head of a reply, {"id": N, "ok": {..., "entries": [...]}} ----
  // It only finds where values end; every value it hands on is read by
  // JSON.parse, so a name holding quotes, backslashes, escapes or "},{" is
  // read exactly as the whole parse reads it, and a reply the scanner
  // misjudges fails that parse and gets no preview.

  function skipSpace(t, i) {
    for (;;) {
      const c = t.charCodeAt(i);
      if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) return i;
      i++;
    }
  }

  /** Index just past the string opening at `i`, or -1. */
  function skipString(t, i) {
    for (let from = i + 1; ; ) {
      const q = t.indexOf('"', from);
      if (q < 0) return -1;
      let k = q - 1;
      while (t.charCodeAt(k) === 0x5c) k--; // backslashes before the quote
      if ((q - 1 - k) % 2 === 0) return q + 1;
      from = q + 1;
    }
  }

  /** Index just past the value starting at `i`, or -1. */
  function skipValue(t, i) {
    const c = t.charCodeAt(i);
    if (c === 0x22) return skipString(t, i);
    if (c === 0x7b || c === 0x5b) {
      let depth = 0;
      while (i < t.length) {
        const d = t.charCodeAt(i);
        if (d === 0x22) {
          i = skipString(t, i);
          if (i < 0) return -1;
          continue;
        }
        if (d === 0x7b || d === 0x5b) depth++;
        else if ((d === 0x7d || d === 0x5d) && --depth === 0) return i + 1;
        i++;
      }
      return -1;
    }
    let j = i;
    while (j < t.length && ",}] \t\r\n".indexOf(t[j]) < 0) j++;
    return j > i ? j : -1;
  }

  /**
   * Walks the members of the object opening at `i`, calling `visit(key,
   * valueStart)` for each; `visit` returns a result to stop with, or
   * undefined to go on. Yields that result, or null.
   */
  function members(t, i, visit) {
    if (t[i] !== "{") return null;
    i = skipSpace(t, i + 1);
    while (t[i] === '"') {
      const keyEnd = skipString(t, i);
      if (keyEnd < 0) return null;
      const key = JSON.parse(t.slice(i, keyEnd));
      const colon = skipSpace(t, keyEnd);
      if (t[colon] !== ":") return null;
      const at = skipSpace(t, colon + 1);
      const found = visit(key, at);
      if (found !== undefined) return found;
      const end = skipValue(t, at);
      if (end < 0) return null;
      i = skipSpace(t, end);
      if (t[i] !== ",") return null;
      i = skipSpace(t, i + 1);
    }
    return null;
  }

  /**
   * The reply's call id and its result with only the first `count` entries,
   * or null when `t` is not a reply of that shape with more entries than
   * that. The id must come before the result.
   */
  function leadingPart(t, count) {
    let id = null;
    return members(t, skipSpace(t, 0), (key, at) => {
      if (key === "id") {
        const end = skipValue(t, at);
        id = end < 0 ? null : JSON.parse(t.slice(at, end));
        return typeof id === "number" ? undefined : null;
      }
      if (key !== "ok") return undefined;
      if (id === null) return null;
      const okStart = at;
      return members(t, okStart, (k, arr) => {
        if (k !== "entries") return undefined;
        if (t[arr] !== "[") return null;
        let i = skipSpace(t, arr + 1);
        for (let n = 1; ; n++) {
          const end = skipValue(t, i);
          if (end < 0) return null;
          if (n === count) {
            let value;
            try {
              value = JSON.parse(t.slice(okStart, end) + "]}");
            } catch {
              return null;
            }
            return { id, value };
          }
          i = skipSpace(t, end);
          if (t[i] !== ",") return null; // the whole list is short
          i = skipSpace(t, i + 1);
        }
      });
    });
  }

  // One faulty handler must not keep the others from hearing the message.
  function callEach(handlers, payload) {
    for (const h of [...handlers]) {
      try {
        h(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // The receiver the desktop window calls: with a message, or with its text.
  function receive(msg) {
    if (typeof msg === "string") inOrder(() => receiveText(msg));
    else inOrder(() => dispatch(msg));
  }

  function dispatch(msg) {
    if (msg === null || typeof msg !== "object") return;
    if (typeof msg.event === "string") {
      const set = listeners.get(msg.event);
      if (set) callEach(set, msg.payload);
    } else if (msg.window === "resized") {
      callEach(resizeHandlers, msg.payload);
    } else if (msg.window === "launch") {
      callEach(launchHandlers, msg.payload);
    } else {
      const call = pending.get(msg.id);
      if (!call) return;
      pending.delete(msg.id);
      if ("err" in msg) call.reject(failure(msg));
      else call.resolve(msg.ok);
    }
  }

  // A failure with details the page can act on (a certificate to trust)
  // rejects with an Error carrying them; any other with its text alone.
  function failure(msg) {
    if (msg.detail === null || typeof msg.detail !== "object") return msg.err;
    const e = new Error(String(msg.err));
    e.detail = msg.detail;
    return e;
  }

  function failAll(text) {
    const calls = [...pending.values()];
    pending.clear();
    for (const c of calls) c.reject(text);
  }

  function settle(id, text) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    call.reject(text);
  }

  // While a previewed reply waits for its whole parse, later messages (and
  // the loss of the connection) wait behind it.
  let waiting = false;
  const backlog = [];
  function inOrder(fn) {
    if (waiting) backlog.push(fn);
    else fn();
  }
  function resume() {
    if (backlog.length === 0) {
      waiting = false;
      return;
    }
    // Each held message gets a task of its own, as it would have had, so
    // what the one before set off runs first.
    setTimeout(() => {
      waiting = false;
      try {
        backlog.shift()();
      } finally {
        if (!waiting) {
          waiting = true;
          resume();
        }
      }
    }, 0);
  }

  /**
   * Runs `fn` once the next frame has been painted (a task queued from the
   * frame's callback runs after its paint); at once on a hidden page, and
   * after a while should frames stop being drawn.
   */
  function afterPaint(fn) {
    let done = false;
    const once = () => {
      if (!done) {
        done = true;
        fn();
      }
    };
    const hidden = typeof document !== "undefined" && document.visibilityState === "hidden";
    if (!hidden && typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(once, 0));
    setTimeout(once, hidden ? 0 : 500);
  }

  function readWhole(text) {
    let msg;
    try {
      msg = JSON.parse(text);
    } catch (err) {
      console.error("unreadable message from the host", err);
      // A reply that cannot be read still ends its call, when its id can be found.
      let id = null;
      try {
        id = members(text, skipSpace(text, 0), (key, at) => {
          if (key !== "id") return undefined;
          const end = skipValue(text, at);
          return end < 0 ? null : JSON.parse(text.slice(at, end));
        });
      } catch {
        id = null;
      }
      if (typeof id === "number") settle(id, UNREADABLE);
      return;
    }
    dispatch(msg);
  }

  function receiveText(text) {
    let lead = null;
    if (text.length >= PREVIEW_MIN_LENGTH) {
      try {
        lead = leadingPart(text, PREVIEW_ENTRIES);
      } catch {
        lead = null;
      }
    }
    const call = lead && pending.get(lead.id);
    if (!call || !call.preview) return readWhole(text);
    try {
      call.preview(lead.value);
    } catch (e) {
      console.error(e);
    }
    waiting = true;
    afterPaint(() => {
      readWhole(text);
      // The preview promised the whole answer right after it.
      settle(lead.id, UNREADABLE);
      resume();
    });
  }

  function desktopTransport(handler) {
    Object.defineProperty(window, "__VINTREL_RECEIVE__", { value: receive });
    return { desktop: true, send: (text) => handler.postMessage(text) };
  }

  function bridgeTransport() {
    const token = new URLSearchParams(location.search).get("token") || "";
    const url = "ws://" + location.host + "/ipc?token=" + encodeURIComponent(token);
    let socket = null;
    let queue = [];
    function open() {
      const ws = new WebSocket(url);
      socket = ws;
      ws.onopen = () => {
        const q = queue;
        queue = [];
        for (const text of q) ws.send(text);
      };
      ws.onmessage = (e) => {
        const text = e.data;
        if (typeof text === "string") inOrder(() => receiveText(text));
      };
      ws.onclose = () => {
        if (socket !== ws) return;
        socket = null;
        queue = [];
        // Nothing sent on this socket will be answered any more, and what the
        // host held for the page (its sessions) is gone with it: the page
        // hears of it through its own event, as from the host.
        inOrder(() => {
          failAll(HOST_LOST);
          dispatch({ event: "host_lost", payload: { message: HOST_LOST } });
        });
      };
    }
    open(); // at once, so events reach the page before its first call
    return {
      desktop: false,
      send(text) {
        if (!socket) open();
        if (socket.readyState === WebSocket.OPEN) socket.send(text);
        else queue.push(text);
      },
    };
  }

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vintrel;
  const transport = handler ? desktopTransport(handler) : bridgeTransport();

  function request(fields, preview) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify({ id, ...fields });
      } catch (e) {
        reject(textOf(e));
        return;
      }
      pending.set(id, { resolve, reject, preview });
      try {
        transport.send(text);
      } catch (e) {
        pending.delete(id);
        reject(textOf(e));
      }
    });
  }

  const api = {
    /**
     * Calls a host command; resolves with its result, rejects with its error
     * text. `options.preview`, when given, may be called once before that
     * with a large listing result holding only its leading entries; the call
     * then settles right after the next paint.
     */
    invoke(cmd, args, options) {
      const preview = options && typeof options.preview === "function" ? options.preview : undefined;
      return request({ cmd, args: args === undefined ? {} : args }, preview);
    },
    /** Calls `handler(payload)` for every event `name`; resolves with the function that stops it. */
    listen(name, handler) {
      if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = (payload) => handler(payload); // one entry per call, so each unlisten removes its own
      set.add(entry);
      return Promise.resolve(() => {
        set.delete(entry);
      });
    },
    window: Object.freeze({
      /** "light", "dark", or null to follow the desktop. */
      setTheme(theme) {
        if (theme !== "light" && theme !== "dark" && theme !== null)
          return Promise.reject('theme must be "light", "dark" or null');
        return transport.desktop ? request({ win: "setTheme", args: { theme } }).then(() => undefined) : Promise.resolve();
      },
      isFullscreen() {
        return transport.desktop ? request({ win: "isFullscreen", args: {} }) : Promise.resolve(false);
      },
      /** Calls `handler({width, height})` when the window's inner size changes. */
      onResized(handler) {
        if (typeof handler !== "function") return Promise.reject("onResized needs a handler function");
        if (!transport.desktop) return Promise.resolve(() => {});
        const entry = (size) => handler(size);
        resizeHandlers.add(entry);
        return Promise.resolve(() => {
          resizeHandlers.delete(entry);
        });
      },
      /**
       * The server link the window was started with (or handed since), once:
       * {protocol, host, port, user, password, path} or {error}; null when none.
       */
      takeLaunch() {
        return transport.desktop ? request({ win: "takeLaunch", args: {} }) : Promise.resolve(null);
      },
      /** Calls `handler()` when a later start hands the window a link to take. */
      onLaunch(handler) {
        if (typeof handler !== "function") return Promise.reject("onLaunch needs a handler function");
        const entry = () => handler();
        launchHandlers.add(entry);
        return Promise.resolve(() => {
          launchHandlers.delete(entry);
        });
      },
    }),
    platform: "linux",
  };
  Object.defineProperty(window, "__VINTREL__", { value: Object.freeze(api), enumerable: true });
})();
