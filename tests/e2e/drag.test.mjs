// Dragging entries between the panes starts a transfer of the dragged rows
// from the source pane; the remote pane refuses drops while disconnected,
// and a drop onto the source pane does nothing.
import assert from "node:assert/strict";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openApp, pane, row, startServer, tempDir, waitForListing, writeTree } from "./lib/app.mjs";

describe("drag between panes", () => {
  let app, page, server, root;
  before(async () => {
    root = tempDir("vt-e2e-ftp-");
    writeTree(root, { "remote.txt": "r", "srv/": null });
    server = await startServer("tests/servers/ftp/pyftpd.py", ["--root", root, "--user", "tester", "--password", "pw"]);
    app = await openApp({ tree: { "a.txt": "a", "b.txt": "b", "c.txt": "c" } });
    page = app.page;
  });
  after(async () => {
    await app?.close();
    server?.stop();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  /** Names of the transfer rows, newest first. */
  const jobs = () => page.locator(".xfer-name b").allTextContents();
  const delivered = (n) => page.locator(".xfer-row", { hasText: n }).locator(".xfer-badge", { hasText: "Delivered" }).first().waitFor();

  it("refuses drops on the remote pane while disconnected", async () => {
    await row(page, "local", "a.txt").dragTo(pane(page, "remote"));
    await page.waitForTimeout(200);
    assert.deepEqual(await jobs(), []);
  });

  it("transfers the dragged rows once connected", async () => {
    await page.getByLabel("Host", { exact: true }).fill("127.0.0.1");
    await page.getByLabel("Port", { exact: true }).fill(String(server.port));
    await page.getByLabel("User", { exact: true }).fill("tester");
    await page.getByLabel("Password", { exact: true }).fill("pw");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await waitForListing(page, "remote", "/");
    await row(page, "remote", "remote.txt").waitFor();

    // Two selected, one unselected dragged: only that one goes, and it becomes the selection.
    await row(page, "local", "a.txt").click();
    await row(page, "local", "b.txt").click({ modifiers: ["Control"] });
    await row(page, "local", "c.txt").dragTo(pane(page, "remote"));
    await delivered("c.txt");
    assert.deepEqual(await jobs(), ["c.txt"]);
    assert.equal(existsSync(join(root, "a.txt")), false);

    // A dragged selection goes whole, in the pane's order.
    await row(page, "local", "a.txt").click();
    await row(page, "local", "b.txt").click({ modifiers: ["Shift"] });
    await row(page, "local", "a.txt").dragTo(pane(page, "remote"));
    await delivered("b.txt");
    assert.deepEqual(await jobs(), ["b.txt", "a.txt", "c.txt"]);

    await row(page, "remote", "remote.txt").dragTo(pane(page, "remote").locator(".pane-foot"));
    await page.waitForTimeout(200);
    assert.equal((await jobs()).length, 3, "a drop onto the source pane does nothing");

    await row(page, "remote", "remote.txt").dragTo(pane(page, "local"));
    await delivered("remote.txt");
    assert.equal(existsSync(join(app.home, "remote.txt")), true);
  });
});
