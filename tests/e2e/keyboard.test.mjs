// The panes as a file manager drives them: Ctrl+A, Home/End/PageUp/PageDown,
// type-to-jump, Tab from pane to pane, Up selecting the folder left, and
// column heads that sort and remember it per pane.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  landed,
  list,
  openApp,
  pane,
  quickConnect,
  removeTree,
  row,
  rowNames,
  selectedPaths,
  startPyftpd,
  tempDir,
  waitForListing,
} from "./flows-servers.mjs";

describe("keyboard and sorting", () => {
  let root, ftp, app, page, home;
  const files = Object.fromEntries(
    Array.from({ length: 40 }, (_, i) => [`f${String(i).padStart(2, "0")}.txt`, "x".repeat(i)]),
  );
  const selectedNames = async (side) => (await selectedPaths(page, side)).map((p) => p.split("/").at(-1));

  before(async () => {
    root = tempDir("vt-keys-srv-");
    ftp = await startPyftpd(root);
    app = await openApp({ tree: { ...files, "alpha/inner.txt": "i", "beta/x": "x", "banana.txt": "b" } });
    page = app.page;
    home = app.home;
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    removeTree(root);
  });

  it("Ctrl+A selects every entry of the pane, not the page's text", async () => {
    await row(page, "local", "f00.txt").click();
    await list(page, "local").press("Control+a");
    assert.equal((await selectedPaths(page, "local")).length, await pane(page, "local").locator(".entry-row").count());
    assert.match(await pane(page, "local").locator(".pane-foot").textContent(), /44 selected/);
    assert.equal(await page.evaluate(() => String(window.getSelection())), "");
  });

  it("Home, End, PageDown and PageUp move the selection", async () => {
    const l = list(page, "local");
    await l.press("Home");
    assert.deepEqual(await selectedNames("local"), [".config"]);
    await l.press("End");
    assert.deepEqual(await selectedNames("local"), ["f39.txt"]);
    await l.press("Home");
    await l.press("PageDown");
    const afterPage = await selectedNames("local");
    assert.equal(afterPage.length, 1);
    assert.notEqual(afterPage[0], ".config");
    await l.press("PageUp");
    assert.deepEqual(await selectedNames("local"), [".config"]);
  });

  it("typing a name jumps to it; the same letter again goes to the next", async () => {
    const l = list(page, "local");
    await l.press("b");
    assert.deepEqual(await selectedNames("local"), ["beta"]);
    await l.press("b");
    assert.deepEqual(await selectedNames("local"), ["banana.txt"]);
    await page.waitForTimeout(900);
    await l.pressSequentially("f2");
    assert.deepEqual(await selectedNames("local"), ["f20.txt"]);
  });

  it("Up selects the folder it came from", async () => {
    // Back to the top, where the folder's row is drawn.
    await list(page, "local").press("Home");
    await row(page, "local", "alpha").dblclick();
    await waitForListing(page, "local", join(home, "alpha"));
    await list(page, "local").press("Backspace");
    await waitForListing(page, "local", home);
    await page.waitForFunction(() => document.querySelector('.pane-local .entry-row[aria-selected="true"]') !== null);
    assert.deepEqual(await selectedNames("local"), ["alpha"]);
  });

  it("Tab goes from pane to pane", async () => {
    await quickConnect(page, { port: ftp.port, user: "tester", password: "s3cret pass" });
    await landed(page);
    await list(page, "local").focus();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".pane")?.classList.contains("pane-remote")), true);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest(".pane")?.classList.contains("pane-local")), true);
  });

  it("a column head sorts, again reverses, keeps folders first, and the pane remembers it", async () => {
    const head = pane(page, "local").getByRole("columnheader", { name: /Size/ });
    await head.click();
    assert.equal(await head.getAttribute("aria-sort"), "ascending");
    let names = await rowNames(page, "local");
    assert.deepEqual(names.slice(0, 3), [".config", "alpha", "beta"]);
    await head.click();
    assert.equal(await head.getAttribute("aria-sort"), "descending");
    names = await rowNames(page, "local");
    assert.deepEqual(names.slice(3, 5), ["f39.txt", "f38.txt"]);

    assert.equal(await pane(page, "remote").getByRole("columnheader", { name: /Name/ }).getAttribute("aria-sort"), "ascending");

    await page.reload();
    await waitForListing(page, "local", home);
    assert.equal(await pane(page, "local").getByRole("columnheader", { name: /Size/ }).getAttribute("aria-sort"), "descending");
    assert.deepEqual((await rowNames(page, "local")).slice(3, 4), ["f39.txt"]);
    assert.deepEqual(app.problems, []);
  });
});
