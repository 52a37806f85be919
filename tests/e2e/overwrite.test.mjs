// The overwrite question against a real FTP server: every way of starting a
// transfer asks, the key press that starts it never answers it, and
// "Apply to all" answers the rest of a batch.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  landed,
  list,
  openApp,
  quickConnect,
  removeTree,
  row,
  rowBadge,
  settle,
  startPyftpd,
  tempDir,
  transferRow,
  writeTree,
} from "./flows-servers.mjs";

describe("overwrite question", () => {
  let root, ftp, app, page, home;
  const question = () => page.getByRole("alertdialog", { name: "Overwrite existing items?" });
  const rows = () => page.locator(".xfer-row");

  before(async () => {
    root = tempDir("vt-overwrite-srv-");
    writeTree(root, { "same.txt": "server", "b1.txt": "s1", "b2.txt": "s2", "b3.txt": "s3" });
    ftp = await startPyftpd(root);
    app = await openApp({ tree: { "same.txt": "local", "b1.txt": "l1", "b2.txt": "l2", "b3.txt": "l3" } });
    page = app.page;
    home = app.home;
    await quickConnect(page, { port: ftp.port, user: "tester", password: "s3cret pass" });
    await landed(page);
    await row(page, "remote", "same.txt").waitFor();
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    removeTree(root);
  });

  /** Waits for the question, checks nothing was queued, then skips. */
  async function asksThenSkip() {
    const before = await rows().count();
    await question().waitFor();
    await settle(page);
    assert.equal(await question().isVisible(), true, "the key press did not answer the question");
    assert.match(await question().textContent(), /“same\.txt”/);
    await question().getByRole("button", { name: "Skip" }).click();
    await question().waitFor({ state: "detached" });
    assert.equal(await rows().count(), before);
  }

  it("asks for Enter on a download and on an upload", async () => {
    await row(page, "remote", "same.txt").click();
    await list(page, "remote").press("Enter");
    await asksThenSkip();
    await row(page, "local", "same.txt").click();
    await list(page, "local").press("Enter");
    await asksThenSkip();
    assert.equal(readFileSync(join(home, "same.txt"), "utf8"), "local");
    assert.equal(readFileSync(join(root, "same.txt"), "utf8"), "server");
  });

  it("asks for a double-click, a drag and the button", async () => {
    await row(page, "remote", "same.txt").dblclick();
    await asksThenSkip();
    await row(page, "local", "same.txt").dragTo(page.locator(".pane-remote .list"));
    await asksThenSkip();
    await row(page, "local", "same.txt").click();
    await page.getByRole("button", { name: "Upload →" }).click();
    await asksThenSkip();
  });

  it("Rename proposes a free name and keeps both files", async () => {
    await row(page, "local", "same.txt").click();
    await page.getByRole("button", { name: "Upload →" }).click();
    await question().waitFor();
    assert.equal(await question().getByRole("textbox", { name: "Rename to" }).inputValue(), "same (1).txt");
    await question().getByRole("button", { name: "Rename" }).click();
    await rowBadge(page, "same (1).txt", "Delivered");
    assert.equal(readFileSync(join(root, "same (1).txt"), "utf8"), "local");
    assert.equal(readFileSync(join(root, "same.txt"), "utf8"), "server");
    // The delivery refreshes the server pane, which clears its selection: let it land first.
    await row(page, "remote", "same (1).txt").waitFor();
  });

  it("“Apply to all” answers the rest of the batch", async () => {
    await row(page, "remote", "b1.txt").click();
    await row(page, "remote", "b3.txt").click({ modifiers: ["Shift"] });
    await page.getByRole("button", { name: "← Download" }).click();
    await question().waitFor();
    assert.match(await question().textContent(), /“b1\.txt” \(1 of 3\)/);
    await question().getByRole("checkbox", { name: "Apply to all (2 more)" }).check();
    await question().getByRole("button", { name: "Overwrite", exact: true }).click();
    for (const n of ["b1.txt", "b2.txt", "b3.txt"]) await rowBadge(page, n, "Delivered");
    await question().waitFor({ state: "detached" });
    for (const n of [1, 2, 3]) assert.equal(readFileSync(join(home, `b${n}.txt`), "utf8"), `s${n}`);
    assert.equal(await transferRow(page, "b2.txt").count(), 1);
    assert.deepEqual(
      readdirSync(home).filter((n) => n.startsWith("b")),
      ["b1.txt", "b2.txt", "b3.txt"],
    );
    assert.deepEqual(app.problems, []);
  });
});
