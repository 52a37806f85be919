// The log as a place to diagnose: the server dialogue with the password
// starred, connect steps and transfer lines, and the filter over them.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  landed,
  logLine,
  openApp,
  quickConnect,
  removeTree,
  row,
  rowBadge,
  startPyftpd,
  tempDir,
  writeTree,
} from "./flows-servers.mjs";

describe("server dialogue in the log", () => {
  let root, ftp, app, page;
  before(async () => {
    root = tempDir("vt-log-ftp-");
    writeTree(root, { "readme.txt": "hello" });
    ftp = await startPyftpd(root);
    app = await openApp();
    page = app.page;
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    removeTree(root);
  });

  it("shows the login and the listing exchange, never the password", async () => {
    await quickConnect(page, { port: ftp.port, user: "tester", password: "s3cret pass" });
    await landed(page);
    await row(page, "remote", "readme.txt").waitFor();
    await logLine(page, "Command: USER tester").waitFor();
    await logLine(page, "Command: PASS ********").waitFor();
    await logLine(page, "Response: 230").first().waitFor();
    // pyftpdlib offers MLSD, so the listing goes that way.
    await logLine(page, "Command: MLSD").first().waitFor();
    await logLine(page, /Response: 1(25|50) /).first().waitFor();
    await logLine(page, "Response: 226").first().waitFor();
    await logLine(page, "Status: Listed /").first().waitFor();
    const all = await page.locator(".log-lines").innerText();
    assert.ok(!all.includes("s3cret"), all);
    // In order: the command, the server taking it (125 or 150), the end of the listing.
    assert.match(all, /Command: MLSD\n.*Response: 1(25|50) [^\n]*\n.*Response: 226 /, all);
  });

  it("logs a download's start and end with its size, and filters by kind", async () => {
    await row(page, "remote", "readme.txt").dblclick();
    await rowBadge(page, "readme.txt", "Delivered");
    await logLine(page, "Transfer: Download of /readme.txt started").waitFor();
    await logLine(page, "Transfer: Download of /readme.txt finished: 5 B in").waitFor();

    const show = page.getByLabel("Show", { exact: true });
    await show.selectOption("normal");
    await logLine(page, "Transfer: Download of /readme.txt finished").waitFor();
    assert.equal(await logLine(page, "Command: ").count(), 0);
    await show.selectOption("errors");
    assert.equal(await logLine(page, "Transfer: ").count(), 0);
    await show.selectOption("all");
    await logLine(page, "Command: RETR /readme.txt").waitFor();
  });

  it("copies the lines the filter shows", async () => {
    await app.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(app.url).origin });
    const copied = async () => {
      await page.getByRole("button", { name: "Copy", exact: true }).click();
      return page.evaluate(() => navigator.clipboard.readText());
    };
    const all = await copied();
    assert.match(all, /^\S.* Command: PASS \*{8}$/m);
    assert.match(all, /Transfer: Download of \/readme\.txt finished: 5 B in /);
    assert.ok(!all.includes("s3cret"), all);
    await page.getByLabel("Show", { exact: true }).selectOption("normal");
    const normal = await copied();
    assert.ok(!normal.includes("Command: ") && normal.includes("Transfer: "), normal);
  });
});
