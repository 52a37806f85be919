// The window's own context menus against a real FTP server: on files,
// folders and empty space in both panes and on transfer rows; the browser's
// menu and reload keys are kept out.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  landed,
  list,
  openApp,
  quickConnect,
  removeTree,
  row,
  rowBadge,
  selectedPaths,
  startPyftpd,
  tempDir,
  transferRow,
  waitForListing,
} from "./flows-servers.mjs";

describe("context menus", () => {
  let root, ftp, app, page, home;
  const menu = () => page.getByRole("menu");
  const items = async () =>
    menu()
      .getByRole("menuitem")
      .evaluateAll((els) => els.map((e) => (e.disabled ? `(${e.textContent})` : e.textContent)));
  const choose = async (label) => {
    await menu().getByRole("menuitem", { name: label, exact: true }).click();
    await menu().waitFor({ state: "detached" });
  };
  const copied = () => page.evaluate(() => window.__copied.splice(0));

  before(async () => {
    root = tempDir("vt-menus-srv-");
    ftp = await startPyftpd(root);
    app = await openApp({ tree: { "notes.txt": "n", "doomed.txt": "d", "docs/inner.txt": "i" } });
    page = app.page;
    home = app.home;
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, "clipboard", { value: { writeText: async (t) => window.__copied.push(t) } });
    });
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    removeTree(root);
  });

  it("keeps the browser's menu and reload keys out of the window", async () => {
    const prevented = await page.evaluate(() => {
      const menuEv = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector(".transfers").dispatchEvent(menuEv);
      const keys = ["F5", "r"].map((key) => {
        const ev = new KeyboardEvent("keydown", { key, ctrlKey: key === "r", bubbles: true, cancelable: true });
        document.body.dispatchEvent(ev);
        return ev.defaultPrevented;
      });
      return [menuEv.defaultPrevented, ...keys];
    });
    assert.deepEqual(prevented, [true, true, true]);
  });

  it("offers what a local file allows, Upload only once connected", async () => {
    await row(page, "local", "notes.txt").click({ button: "right" });
    assert.deepEqual(await items(), ["(Upload)", "Rename", "Delete", "New folder", "Copy path", "Refresh"]);
    await page.keyboard.press("Escape");
    await menu().waitFor({ state: "detached" });
    assert.deepEqual(await selectedPaths(page, "local"), [join(home, "notes.txt")]);

    await quickConnect(page, { port: ftp.port, user: "tester", password: "s3cret pass" });
    await landed(page);
    await row(page, "local", "notes.txt").click({ button: "right" });
    await choose("Upload");
    await rowBadge(page, "notes.txt", "Delivered");
    assert.equal(readFileSync(join(root, "notes.txt"), "utf8"), "n");
  });

  it("opens, renames, deletes and copies paths from the local pane", async () => {
    await row(page, "local", "docs").click({ button: "right" });
    await choose("Copy path");
    assert.deepEqual(await copied(), [join(home, "docs")]);
    await row(page, "local", "docs").click({ button: "right" });
    await choose("Open folder");
    await waitForListing(page, "local", join(home, "docs"));
    await page.getByRole("button", { name: "↑ Up" }).first().click();
    await waitForListing(page, "local", home);

    await row(page, "local", "doomed.txt").click({ button: "right" });
    await choose("Rename");
    await page.getByRole("dialog").getByRole("textbox").fill("kept.txt");
    await page.keyboard.press("Enter");
    await row(page, "local", "kept.txt").waitFor();
    assert.equal(existsSync(join(home, "kept.txt")), true);

    await row(page, "local", "kept.txt").click({ button: "right" });
    await choose("Delete");
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await row(page, "local", "kept.txt").waitFor({ state: "detached" });
    assert.equal(existsSync(join(home, "kept.txt")), false);
  });

  it("on empty space of the server pane: new folder, the folder's URL, refresh", async () => {
    const remoteList = list(page, "remote");
    const box = await remoteList.boundingBox();
    await remoteList.click({ button: "right", position: { x: box.width / 2, y: box.height - 10 } });
    assert.deepEqual(await items(), ["New folder", "Copy path", "Copy URL", "Refresh"]);
    await choose("New folder");
    await page.getByRole("dialog").getByRole("textbox").fill("made here");
    await page.keyboard.press("Enter");
    await row(page, "remote", "made here").waitFor();
    assert.equal(existsSync(join(root, "made here")), true);

    await row(page, "remote", "made here").click({ button: "right" });
    await choose("Copy URL");
    assert.deepEqual(await copied(), [`ftp://tester@127.0.0.1:${ftp.port}/made%20here`]);
  });

  it("on a transfer row: Show in folder selects the item, Remove takes the row away", async () => {
    const xfer = transferRow(page, "notes.txt").first();
    await xfer.click({ button: "right" });
    assert.deepEqual(await items(), ["(Cancel)", "(Retry)", "Show in folder", "Remove"]);
    await choose("Show in folder");
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.pane-remote .entry-row[aria-selected="true"]')].some((r) => r.title === "/notes.txt"),
    );
    await xfer.click({ button: "right" });
    await choose("Remove");
    await page.getByText("No transfers yet").waitFor();
    assert.deepEqual(app.problems, []);
  });
});
