// The browser test harness: the real `vintrel-bridge` in a temporary HOME,
// Debian's Chromium driven by playwright-core on the page it serves, and
// helpers to find panes, rows and log lines. Every resource is released by
// `close()`, which tests call from an `after` hook.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

/** The repository root. */
export const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");

const require = createRequire(join(repo, "ui/package.json"));
/** playwright-core, resolved from the page's own packages. */
export const { chromium } = require("playwright-core");

/** Folder of the built executables: $VT_BUILD, else $BUILD (as `make test` passes it), else build/. */
export const buildDir = () => resolve(repo, process.env.VT_BUILD ?? process.env.BUILD ?? "build");

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--disable-quic",
];

/** A fresh temporary folder. */
export const tempDir = (prefix) => mkdtempSync(join(tmpdir(), prefix));

/**
 * Makes `files` below `root`: keys are relative paths, a value of null makes
 * a folder, a string a file with that content.
 */
export function writeTree(root, files) {
  for (const [path, content] of Object.entries(files)) {
    const full = join(root, path);
    if (content === null) mkdirSync(full, { recursive: true });
    else {
      mkdirSync(dirname(full), { recursive: true });
      writeFileSync(full, content);
    }
  }
}

/** Starts the bridge with `env` and resolves with the process and its first stdout line (the URL). */
export async function startBridge(env) {
  const child = spawn(join(buildDir(), "vintrel-bridge"), [], {
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...env },
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const url = await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`vintrel-bridge did not print its address: ${stderr}`)), 15000);
    child.once("error", (e) => {
      clearTimeout(timer);
      fail(e);
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`vintrel-bridge exited with ${code}: ${stderr}`));
    });
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      ok(line.trim());
    });
  });
  return {
    url,
    stop() {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
    },
  };
}

/**
 * The window in a browser: the bridge with HOME and XDG_CONFIG_HOME in a new
 * temporary folder holding `tree` (see writeTree), Chromium with a fresh
 * profile at `viewport`, and the page loaded with the home folder listed.
 * `storage` is put into local storage before the page's script runs.
 */
export async function openApp({ tree = {}, viewport = { width: 1280, height: 780 }, storage } = {}) {
  const home = tempDir("vt-e2e-home-");
  writeTree(home, { ".config": null, ...tree });
  const bridge = await startBridge({ HOME: home, XDG_CONFIG_HOME: join(home, ".config") });
  const profile = tempDir("vt-e2e-chromium-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
    headless: true,
    viewport,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    // A browser asks for /favicon.ico on its own; the window never does.
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) problems.push(`console: ${m.text()}`);
  });
  page.on("requestfailed", (r) => problems.push(`request failed: ${r.url()}`));
  if (storage) {
    await page.addInitScript((entries) => {
      // Only on the first load, so that reload tests see what the page stored.
      if (sessionStorage.getItem("vt-seeded")) return;
      sessionStorage.setItem("vt-seeded", "1");
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.goto(bridge.url);
  await waitForListing(page, "local", home);
  return {
    page,
    context,
    home,
    url: bridge.url,
    /** Errors and failed requests seen so far. */
    problems,
    /** Stops the bridge under the open page. */
    stopBridge: () => bridge.stop(),
    async close() {
      await context.close().catch(() => {});
      bridge.stop();
      rmSync(profile, { recursive: true, force: true });
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/** The pane of `side`. */
export const pane = (page, side) => page.locator(`.pane-${side}`);

/** The listing of a pane. */
export const list = (page, side) => pane(page, side).getByRole("listbox");

/** The path field of a pane. */
export const pathField = (page, side) => pane(page, side).locator(".path-field");

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The row of the entry named exactly `name` in a pane. */
export const row = (page, side, name) =>
  pane(page, side)
    .locator(".entry-row")
    .filter({ has: page.locator(".cell-name .cell-text", { hasText: new RegExp(`^${escapeRe(name)}$`) }) });

/** Names of the rows in a pane, top to bottom, as rendered. */
export const rowNames = (page, side) =>
  pane(page, side).evaluate((el) =>
    [...el.querySelectorAll(".entry-row")]
      .sort((a, b) => new DOMMatrix(getComputedStyle(a).transform).f - new DOMMatrix(getComputedStyle(b).transform).f)
      .map((r) => r.querySelector(".cell-name .cell-text").textContent),
  );

/** Paths of the selected rows of a pane. */
export const selectedPaths = (page, side) =>
  pane(page, side).evaluate((el) => [...el.querySelectorAll('.entry-row[aria-selected="true"]')].map((r) => r.title));

/** Waits until a pane shows the folder `path` and has finished loading. */
export async function waitForListing(page, side, path, { timeout = 30000 } = {}) {
  await page.waitForFunction(
    ([s, p]) => {
      const el = document.querySelector(`.pane-${s}`);
      const field = el?.querySelector(".path-field");
      const foot = el?.querySelector(".pane-foot")?.textContent ?? "";
      return field?.value === p && !foot.includes("Loading…");
    },
    [side, path],
    { timeout },
  );
}

/** A log line containing `text`. */
export const logLine = (page, text) => page.locator(".log-line", { hasText: text });

/** Two animation frames, so a screenshot or a measurement sees the latest DOM. */
export const settle = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

/** Where screenshots go: $VT_SCREENSHOTS, else <build>/e2e-screenshots. */
export function screenshotPath(name) {
  const dir = process.env.VT_SCREENSHOTS ?? join(buildDir(), "e2e-screenshots");
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

/** Starts a helper process that prints "ready PORT" first (test servers). */
export async function startServer(command, args) {
  const child = spawn(command, args, { cwd: repo, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const port = await new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`${command} did not start: ${stderr}`)), 20000);
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`${command} exited with ${code}: ${stderr}`));
    });
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      const m = /^ready (\d+)$/.exec(line.trim());
      if (m) ok(Number(m[1]));
      else fail(new Error(`${command} said ${JSON.stringify(line)}: ${stderr}`));
    });
  });
  return {
    port,
    stop() {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
    },
  };
}
