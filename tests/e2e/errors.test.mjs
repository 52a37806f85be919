// Errors where the eye is, against a real FTP server: a failed connect in the
// server pane with Retry, a failed listing beside the folder still shown, and
// typed paths taken from the folder shown (or from home with "~").
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  landed,
  openApp,
  pane,
  pathField,
  quickConnect,
  removeTree,
  row,
  startPyftpd,
  tempDir,
  waitForListing,
  writeTree,
} from "./flows-servers.mjs";

describe("errors where the eye is", () => {
  let root, ftp, app, page, home;

  before(async () => {
    root = tempDir("vt-errors-srv-");
    writeTree(root, { "pub/docs/a.txt": "a", "pub/other/b.txt": "b" });
    ftp = await startPyftpd(root);
    app = await openApp({ tree: { "projects/site/index.html": "x" } });
    page = app.page;
    home = app.home;
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    removeTree(root);
  });

  it("shows a failed connect's reason in the server pane, and Retry tries again", async () => {
    await quickConnect(page, { port: ftp.port, user: "tester", password: "wrong" });
    const remote = pane(page, "remote");
    await remote.getByText("Connection failed").waitFor();
    assert.match(await remote.locator(".placeholder-text").textContent(), /530|[Ll]ogin|password|[Aa]uthentication/);
    await page.locator("#connbar-password").fill("s3cret pass");
    // Retry repeats the attempt as it was made: it fails the same way.
    await remote.getByRole("button", { name: "Retry" }).click();
    await remote.getByText("Connection failed").waitFor();
    await quickConnect(page, { port: ftp.port, user: "tester", password: "s3cret pass" });
    await landed(page);
    assert.equal(await remote.getByText("Connection failed").count(), 0);
  });

  it("resolves a relative server path against the folder shown, and keeps the bar on it when one fails", async () => {
    await pathField(page, "remote").fill("/pub/docs");
    await pathField(page, "remote").press("Enter");
    await waitForListing(page, "remote", "/pub/docs");
    await pathField(page, "remote").fill("../other");
    await pathField(page, "remote").press("Enter");
    await waitForListing(page, "remote", "/pub/other");
    await row(page, "remote", "b.txt").waitFor();

    await pathField(page, "remote").fill("missing");
    await pathField(page, "remote").press("Enter");
    const box = pane(page, "remote").getByRole("alert");
    await box.waitFor();
    assert.match(await box.textContent(), /^\/pub\/other\/missing: /);
    assert.equal(await pathField(page, "remote").inputValue(), "/pub/other");
    await row(page, "remote", "b.txt").waitFor();
  });

  it("expands ~ and ~/x in the local path bar", async () => {
    await pathField(page, "local").fill("~/projects/site");
    await pathField(page, "local").press("Enter");
    await waitForListing(page, "local", join(home, "projects/site"));
    await pathField(page, "local").fill("~");
    await pathField(page, "local").press("Enter");
    await waitForListing(page, "local", home);
    assert.deepEqual(app.problems, []);
  });

  it("stops showing “Landed” when the host under the page goes away", async () => {
    assert.equal(await page.locator(".landed-badge").count(), 1);
    app.stopBridge();
    await page.getByText("No server yet").waitFor();
    assert.equal(await page.locator(".landed-badge").count(), 0);
    await page.locator(".log-line", { hasText: "Lost the connection to the Vintrel FTP host" }).waitFor();
  });
});
