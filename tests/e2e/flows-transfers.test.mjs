// Uploads and downloads from the window against a real FTP server: buttons,
// double-click, drag and drop, the overwrite question, cancel and failure.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  landed,
  logLine,
  openApp,
  quickConnect,
  removeTree,
  row,
  rowBadge,
  screenshotPath,
  settle,
  startPyftpd,
  tempDir,
  transferRow,
  writeTree,
} from "./flows-servers.mjs";

describe("transfers", () => {
  let root, ftp, app, page, home;
  const delivered = (name) => rowBadge(page, name, "Delivered");

  before(async () => {
    root = tempDir("vt-flows-srv-");
    writeTree(root, { "down.txt": "from the server", "dfolder/one.txt": "1", "dfolder/deep/two.txt": "22" });
    ftp = await startPyftpd(root);
    app = await openApp({
      tree: { "up.txt": "to the server", "ufolder/a.txt": "a", "ufolder/sub/b.txt": "bb", "gone.txt": "soon gone", "big.bin": "" },
    });
    page = app.page;
    home = app.home;
    // Sparse: big enough to be cancelled in flight, without filling the disk first.
    truncateSync(join(home, "big.bin"), 4 * 1024 * 1024 * 1024);
    await quickConnect(page, { port: ftp.port, user: "tester", password: "s3cret pass" });
    await landed(page);
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    removeTree(root);
  });

  it("uploads a file by button and refreshes the server pane", async () => {
    await row(page, "local", "up.txt").click();
    await page.getByRole("button", { name: "Upload →" }).click();
    await delivered("up.txt");
    await row(page, "remote", "up.txt").waitFor();
    assert.equal(readFileSync(join(root, "up.txt"), "utf8"), "to the server");
    assert.equal(await transferRow(page, "up.txt").locator(".xfer-to").textContent(), " → /");
  });

  it("uploads a folder by drag and drop", async () => {
    await row(page, "local", "ufolder").dragTo(page.locator(".pane-remote .list"));
    await delivered("ufolder");
    await row(page, "remote", "ufolder").waitFor();
    assert.equal(readFileSync(join(root, "ufolder/sub/b.txt"), "utf8"), "bb");
  });

  it("downloads a file by double-click and a folder by button", async () => {
    await row(page, "remote", "down.txt").dblclick();
    await delivered("down.txt");
    await row(page, "local", "down.txt").waitFor();
    assert.equal(readFileSync(join(home, "down.txt"), "utf8"), "from the server");

    await row(page, "remote", "dfolder").click();
    await page.getByRole("button", { name: "← Download" }).click();
    await delivered("dfolder");
    assert.equal(readFileSync(join(home, "dfolder/deep/two.txt"), "utf8"), "22");
  });

  it("asks before overwriting: Cancel queues nothing, Overwrite queues", async () => {
    const rows = page.locator(".xfer-row");
    const before = await rows.count();
    await row(page, "local", "up.txt").click();
    await page.getByRole("button", { name: "Upload →" }).click();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Overwrite existing items?").waitFor();
    assert.match(await dialog.textContent(), /1 item\(s\) already exist in the destination and will be overwritten: up\.txt/);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await rows.count(), before);

    writeFileSync(join(home, "up.txt"), "second version");
    await page.getByRole("button", { name: "Upload →" }).click();
    await dialog.getByRole("button", { name: "Overwrite", exact: true }).click();
    // The first upload's row is already "Delivered": wait for the new row before its badge.
    await rows.nth(before).waitFor();
    await rowBadge(page, "up.txt", "Delivered");
    assert.equal(await rows.count(), before + 1);
    assert.equal(readFileSync(join(root, "up.txt"), "utf8"), "second version");
  });

  // With two connections (the setting's default) the small file goes beside the large one.
  it("cancels a large transfer while another is delivered beside it, and shows it flying", async () => {
    await page.getByRole("button", { name: "Refresh" }).first().click();
    await row(page, "local", "big.bin").click();
    await row(page, "local", "gone.txt").click({ modifiers: ["Control"] });
    await page.getByRole("button", { name: "Upload →" }).click();
    const big = transferRow(page, "big.bin").first();
    await big.locator(".xfer-badge", { hasText: "%" }).waitFor();
    await page.getByText(/Flying \d+ items?/).waitFor();
    await settle(page);
    await page.screenshot({ path: screenshotPath("transfers-flying.png") });
    await big.getByRole("button", { name: "Cancel" }).click();
    await big.locator(".xfer-badge", { hasText: "Cancelled" }).waitFor();
    await big.getByText("Stopped before it finished").waitFor();
    await rowBadge(page, "gone.txt", "Delivered");
  });

  it("logs a transfer that fails as \"Couldn't deliver …\"", async () => {
    writeTree(home, { "vanishing.txt": "v" });
    await page.getByRole("button", { name: "Refresh" }).first().click();
    await row(page, "local", "vanishing.txt").click();
    rmSync(join(home, "vanishing.txt"));
    await page.getByRole("button", { name: "Upload →" }).click();
    await rowBadge(page, "vanishing.txt", "Failed");
    await logLine(page, "Couldn't deliver vanishing.txt: ").waitFor();
    assert.equal(existsSync(join(root, "vanishing.txt")), false);
  });

  it("clears finished rows", async () => {
    await page.getByRole("button", { name: "Clear finished" }).click();
    await page.getByText("No transfers yet").waitFor();
    assert.deepEqual(app.problems, []);
  });
});
