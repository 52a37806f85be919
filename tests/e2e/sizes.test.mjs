// The window at its smallest and at a large size, in a dark and a light
// theme: every control reachable, no control alone on a line of the top bar,
// and the panels' sizes back after the window shrank and grew again.
// Screenshots are saved for a person to look at.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  landed,
  openApp,
  pane,
  quickConnect,
  removeTree,
  row,
  screenshotPath,
  settle,
  startPyftpd,
  tempDir,
  writeTree,
} from "./flows-servers.mjs";

/** Controls of the top bar grouped by the line they sit on; the end group counts as one. */
const barLines = (page) =>
  page.evaluate(() => {
    const items = [...document.querySelectorAll(".connbar > *:not(form), .connbar-form > *")]
      .filter((el) => el.getBoundingClientRect().width > 1 && !el.matches(".connbar-push, .visually-hidden"))
      .map((el) => ({ name: el.className || el.tagName, r: el.getBoundingClientRect() }))
      .sort((a, b) => a.r.top - b.r.top);
    // Items whose boxes overlap in height share a line.
    const lines = [];
    for (const it of items) {
      const line = lines.at(-1);
      if (line && it.r.top < line.bottom - 2) {
        line.names.push(it.name);
        line.bottom = Math.max(line.bottom, it.r.bottom);
      } else lines.push({ names: [it.name], bottom: it.r.bottom });
    }
    return lines.map((l) => l.names);
  });

/** Buttons of a pane's toolbar that are shown but cut off by the pane's edge. */
const clipped = (page, side) =>
  pane(page, side).evaluate((p) => {
    const edge = p.getBoundingClientRect().right;
    return [...p.querySelectorAll(".toolbar button")]
      .filter((b) => b.offsetParent !== null && b.getBoundingClientRect().right > edge - 1)
      .map((b) => b.textContent);
  });

describe("every size works", () => {
  let root, ftp, app, page;

  before(async () => {
    root = tempDir("vt-sizes-srv-");
    writeTree(root, { "server-notes.txt": "s", "www/": null });
    ftp = await startPyftpd(root);
    app = await openApp({
      viewport: { width: 820, height: 520 },
      tree: { "notes.txt": "n", "Documents/": null, "a rather long file name, to see the columns cut it.tar.gz": "x" },
    });
    page = app.page;
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    removeTree(root);
  });

  it("at 820 × 520 keeps every control reachable and the top bar without orphans", async () => {
    await page.getByLabel("Protocol").selectOption("ftps");
    for (const line of await barLines(page)) assert.ok(line.length > 1, `alone on a line: ${line}`);
    await page.getByLabel("Protocol").selectOption("ftp");
    await quickConnect(page, { port: ftp.port, user: "tester", password: "s3cret pass" });
    await landed(page);
    await row(page, "remote", "server-notes.txt").waitFor();
    for (const line of await barLines(page)) assert.ok(line.length > 1, `alone on a line: ${line}`);
    assert.deepEqual(await clipped(page, "local"), []);
    assert.deepEqual(await clipped(page, "remote"), []);

    // The folded buttons are in "⋯".
    await row(page, "local", "notes.txt").click();
    await pane(page, "local").getByRole("button", { name: "More actions" }).click();
    const menu = page.getByRole("menu");
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["New folder", "Rename", "Delete"]);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
  });

  it("gives the panels their sizes back when the window grows again", async () => {
    const bottom = () => page.locator(".bottom-row").evaluate((el) => Math.round(el.getBoundingClientRect().height));
    await page.setViewportSize({ width: 1280, height: 780 });
    await settle(page);
    const sep = page.getByRole("separator", { name: "Resize file panes and bottom panel" });
    await sep.focus();
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowUp");
    const chosen = await bottom();
    await page.setViewportSize({ width: 820, height: 520 });
    await settle(page);
    assert.ok((await bottom()) < chosen, "the small window clamps the bottom panel");
    await page.setViewportSize({ width: 1280, height: 780 });
    await settle(page);
    assert.equal(await bottom(), chosen);
  });

  for (const theme of ["rooftop", "light"]) {
    for (const [w, h] of [
      [820, 520],
      [1920, 1080],
    ]) {
      it(`looks right at ${w} × ${h} in ${theme}`, async () => {
        await page.setViewportSize({ width: w, height: h });
        await page.getByRole("button", { name: "Theme" }).click();
        await page.locator(`[data-theme-id="${theme}"]`).click();
        await row(page, "local", "notes.txt").click();
        await settle(page);
        for (const line of await barLines(page)) assert.ok(line.length > 1, `alone on a line: ${line}`);
        assert.deepEqual(await clipped(page, "local"), []);
        assert.deepEqual(await clipped(page, "remote"), []);
        await page.mouse.move(0, h - 1);
        await settle(page);
        await page.screenshot({ path: screenshotPath(`window-${w}x${h}-${theme}.png`) });
      });
    }
  }
});
