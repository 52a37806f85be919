#!/usr/bin/env node
// How long the local pane takes from a listing's arrival to its rows being
// painted, for folders of 1,000, 10,000 and 100,000 entries in one run, and
// the longest frame while scrolling the largest folder from end to end.
// The 1,000-entry folder is the baseline: the others are reported as ratios
// of it, since drawing only the rows in view should keep them close to 1.
//
// Arrival is the moment the reply's message event reaches the page, so the
// times include the transport script's reading of the reply. Two moments are
// timed from it: the first rows of the folder painted, and the whole listing
// in place (its item count shown and painted). For a large reply the
// transport hands the pane its leading entries before it parses the whole,
// so the first can come well before the second; the end of the whole parse
// is shown too. "Painted" is a task queued from the frame's animation
// callback, which runs once that frame has been drawn.
//
// Everything is measured inside the page, by the same code under two
// drivers. The first is playwright-core, as the browser tests drive the page.
// Playwright keeps Chromium's DevTools network agent on, and that agent
// copies every WebSocket message for the driver inside the task that
// delivers it: about 12 MB for 100,000 entries, so its cost lands between
// the arrival and the paint. The second driver speaks bare DevTools protocol
// over a pipe with Runtime and Page only, as close to the window (which has
// no WebSocket at all) as a browser gets; the difference is the harness.
//
//   node bench/ui/pane-render.mjs     (VT_BUILD selects the build folder; RUNS, default 3;
//                                      DRIVERS, default "playwright,bare")
import { spawn } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { CHROMIUM_ARGS, openApp, startBridge, tempDir } from "../../tests/e2e/lib/app.mjs";

const SIZES = [1_000, 10_000, 100_000];
const RUNS = Number(process.env.RUNS ?? 3);
const VIEWPORT = { width: 1280, height: 780 };

const firstName = `file-${"0".repeat(6)}.txt`;

function makeFolder(root, count) {
  const dir = join(root, `f${count}`);
  mkdirSync(dir);
  for (let i = 0; i < count; i++) writeFileSync(join(dir, `file-${String(i).padStart(6, "0")}.txt`), "");
  return dir;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((l) => l.toFixed(2)).join(" ");

// ---- In the page (run by either driver) ----

/**
 * Before the page's scripts: stamps when a listing's message arrives and
 * when its parse ends, and a way to open a folder by the path field.
 */
function installProbes() {
  window.__arrived = 0;
  window.__parsed = 0;
  window.__text = null;
  const isListing = (text) => typeof text === "string" && text.includes('"entries"');
  const Native = window.WebSocket;
  // Listeners run in the order they were added, so this one, added before
  // the transport sets its own handler, sees the event first.
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        if (!window.__arrived && isListing(e.data)) {
          window.__arrived = e.timeStamp;
          window.__text = e.data;
        }
      });
    }
  };
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const value = parse.call(this, text, reviver);
    if (window.__arrived && !window.__parsed && text === window.__text) window.__parsed = performance.now();
    return value;
  };
  window.__openFolder = (dir) => {
    const field = document.querySelector(".pane-local .path-field");
    field.value = dir;
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.form.requestSubmit();
  };
}

/** Opens `dir` in the local pane by its path field; resolves once it is listed. */
function showFolder(dir) {
  window.__openFolder(dir);
  return new Promise((resolve) => {
    const check = () => {
      const field = document.querySelector(".pane-local .path-field");
      const foot = document.querySelector(".pane-local .pane-foot")?.textContent ?? "";
      if (field.value === dir && !foot.includes("Loading…")) resolve();
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

/**
 * Opens a folder of `count` entries whose first is `firstName`; resolves
 * with [first rows painted, whole listing painted, whole reply parsed], each
 * in ms after the arrival.
 */
function timeFolder([dir, count, firstName]) {
  window.__arrived = 0;
  window.__parsed = 0;
  window.__openFolder(dir);
  return new Promise((resolve) => {
    let first = 0;
    const check = () => {
      const field = document.querySelector(".pane-local .path-field");
      const foot = document.querySelector(".pane-local .pane-foot")?.textContent ?? "";
      const top = document.querySelector('.pane-local .entry-row[aria-posinset="1"] .cell-name .cell-text');
      const shown = field.value === dir && top?.textContent === firstName;
      const whole = shown && window.__parsed && foot.startsWith(`${count} items`);
      // Tasks queued from here run once this frame has been drawn.
      if (shown && !first) setTimeout(() => (first = performance.now()), 0);
      if (whole) {
        setTimeout(() => {
          const a = window.__arrived;
          resolve([first - a, performance.now() - a, window.__parsed - a]);
        }, 0);
      } else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
}

/** Scrolls the local list from top to bottom, a viewport per frame. */
function scrollEndToEnd() {
  return new Promise((resolve) => {
    const list = document.querySelector(".pane-local .list");
    let last = performance.now();
    let longest = 0;
    let frames = 0;
    let over = 0;
    const step = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      if (now - last > 50) over++;
      last = now;
      frames++;
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return resolve({ longest, frames, over });
      list.scrollTop += list.clientHeight;
      requestAnimationFrame(step);
    };
    list.scrollTop = 0;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      last = performance.now();
      requestAnimationFrame(step);
    }));
  });
}

/** Two frames, so the page has settled. */
function settle() {
  return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
}

// ---- Drivers: { home, evaluate(fn, arg), close() } ----

async function playwrightDriver() {
  const app = await openApp({ viewport: VIEWPORT });
  await app.page.addInitScript(installProbes);
  await app.page.reload();
  const driver = { home: app.home, evaluate: (fn, arg) => app.page.evaluate(fn, arg), close: () => app.close() };
  await driver.evaluate(showFolder, app.home);
  return driver;
}

/** Chromium over --remote-debugging-pipe: NUL-terminated JSON messages on fds 3 (to it) and 4 (from it). */
async function bareDriver() {
  const home = tempDir("vt-bench-home-");
  mkdirSync(join(home, ".config"));
  const bridge = await startBridge({ HOME: home, XDG_CONFIG_HOME: join(home, ".config") });
  const profile = tempDir("vt-bench-chromium-");
  const chrome = spawn(
    "/usr/bin/chromium",
    [...CHROMIUM_ARGS, `--user-data-dir=${profile}`, "--remote-debugging-pipe", "about:blank"],
    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"], detached: true },
  );
  const [toChrome, fromChrome] = [chrome.stdio[3], chrome.stdio[4]];
  let nextId = 0;
  const pending = new Map();
  let buffered = "";
  fromChrome.setEncoding("utf8");
  fromChrome.on("data", (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf("\0")) >= 0) {
      const msg = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      const call = msg.id !== undefined && pending.get(msg.id);
      if (!call) continue;
      pending.delete(msg.id);
      if (msg.error) call.fail(new Error(`${call.method}: ${msg.error.message}`));
      else call.ok(msg.result);
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((ok, fail) => {
      const id = ++nextId;
      pending.set(id, { ok, fail, method });
      toChrome.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });

  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  const page = (method, params) => send(method, params, sessionId);
  await page("Page.enable");
  await page("Emulation.setDeviceMetricsOverride", { ...VIEWPORT, deviceScaleFactor: 1, mobile: false });
  await page("Page.addScriptToEvaluateOnNewDocument", { source: `(${installProbes})()` });
  await page("Page.navigate", { url: bridge.url });

  const evaluate = async (fn, arg) => {
    const { result, exceptionDetails } = await page("Runtime.evaluate", {
      expression: `(${fn})(${JSON.stringify(arg)})`,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(`${fn.name}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  };
  // The page lists the home folder on its own once loaded.
  for (let i = 0; ; i++) {
    const ready = await evaluate(
      (h) => document.querySelector(".pane-local .path-field")?.value === h && document.readyState === "complete",
      home,
    ).catch(() => false);
    if (ready) break;
    if (i > 300) throw new Error("the page did not list the home folder");
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    home,
    evaluate,
    async close() {
      const gone = new Promise((r) => (chrome.exitCode !== null ? r() : chrome.once("exit", r)));
      try {
        process.kill(-chrome.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
      await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
      bridge.stop();
      rmSync(profile, { recursive: true, force: true, maxRetries: 3 });
      rmSync(home, { recursive: true, force: true });
    },
  };
}

async function measure(name, open) {
  const driver = await open();
  try {
    // One untimed pass first, so no size pays for the browser's start-up
    // work (its other pages load beside this one for a few seconds).
    for (const n of SIZES) {
      await driver.evaluate(showFolder, driver.home);
      await driver.evaluate(showFolder, folders[n]);
    }
    await new Promise((r) => setTimeout(r, 2000));
    const rows = {};
    for (const n of SIZES) {
      const firsts = [];
      const wholes = [];
      const parses = [];
      for (let r = 0; r < RUNS; r++) {
        await driver.evaluate(showFolder, driver.home);
        const [first, whole, parse] = await driver.evaluate(timeFolder, [folders[n], n, firstName]);
        process.stderr.write(`${name} ${n}: first rows ${first.toFixed(1)} ms, whole ${whole.toFixed(1)} ms (parse ${parse.toFixed(1)})\n`);
        firsts.push(first);
        wholes.push(whole);
        parses.push(parse);
      }
      rows[n] = { first: median(firsts), whole: median(wholes), parse: median(parses) };
    }
    await driver.evaluate(settle);
    const scroll = await driver.evaluate(scrollEndToEnd);
    return { rows, scroll };
  } finally {
    await driver.close();
  }
}

function report(name, { rows, scroll }, loads) {
  const base = rows[SIZES[0]];
  console.log(`\n${name}   (load average before / after: ${loads[0]} / ${loads[1]})`);
  console.log(`entries   first rows painted   ratio to 1,000   whole listing painted   ratio to 1,000   whole reply parsed   (ms after arrival, medians of ${RUNS})`);
  for (const n of SIZES) {
    const { first, whole, parse } = rows[n];
    console.log(
      `${String(n).padStart(7)}   ${first.toFixed(1).padStart(15)} ms   ${(first / base.first).toFixed(2).padStart(13)}×   ${whole.toFixed(1).padStart(18)} ms   ${(whole / base.whole).toFixed(2).padStart(13)}×   ${parse.toFixed(1).padStart(15)} ms`,
    );
  }
  console.log(`scroll ${SIZES.at(-1).toLocaleString("en")} end to end: ${scroll.frames} frames, longest ${scroll.longest.toFixed(1)} ms, ${scroll.over} over 50 ms`);
}

const root = tempDir("vt-bench-ui-");
const folders = Object.fromEntries(SIZES.map((n) => [n, makeFolder(root, n)]));
try {
  const only = (process.env.DRIVERS ?? "playwright,bare").split(",");
  const drivers = [
    ["playwright", "playwright-core (as the browser tests drive the page)", playwrightDriver],
    ["bare", "bare DevTools protocol (Runtime and Page only, no network agent)", bareDriver],
  ].filter(([key]) => only.includes(key)).map(([, ...rest]) => rest);
  for (const [name, open] of drivers) {
    const before = load();
    const result = await measure(name, open);
    report(name, result, [before, load()]);
  }
} finally {
  rmSync(root, { recursive: true, force: true });
}
