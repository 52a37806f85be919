// Names and sizes exactly as the disk has them: a local name that is not
// UTF-8 shows with U+FFFD, yet is renamed and uploaded (over SFTP, which
// carries bytes) as the very file it is; a size of 2^53 + 1, which a
// JavaScript number cannot hold, shows to the byte.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  currentUser,
  landed,
  makeKeyPair,
  openApp,
  pane,
  pathField,
  quickConnect,
  removeTree,
  row,
  screenshotPath,
  settle,
  startSshd,
  tempDir,
  waitForListing,
  rowBadge,
} from "./flows-servers.mjs";

/** `dir`/`caf` + the byte `b` + `.txt`, as a path of bytes. */
const cafPath = (dir, b) => Buffer.concat([Buffer.from(`${dir}/caf`), Buffer.from([b]), Buffer.from(".txt")]);
/** The names in `dir`, as bytes in hex, sorted. */
const namesIn = (dir) =>
  readdirSync(dir, { encoding: "buffer" })
    .map((n) => n.toString("hex"))
    .sort();
const hex = (s) => Buffer.from(s, "latin1").toString("hex");

describe("names that are not UTF-8 and sizes above 2^53", () => {
  let work, keys, sshd, app, page, home, serverDir, shm;

  before(async () => {
    work = tempDir("vt-e2e-names-");
    serverDir = join(work, "server");
    execFileSync("mkdir", ["-p", serverDir]);
    keys = makeKeyPair(work);
    sshd = await startSshd(join(work, "sshd"), keys.pub);
    app = await openApp();
    page = app.page;
    home = app.home;
    writeFileSync(cafPath(home, 0xe8), "e8");
    writeFileSync(cafPath(home, 0xe9), "e9");
    // tmpfs holds sparse files far larger than the root file system allows.
    shm = mkdtempSync("/dev/shm/vt-e2e-big-");
    execFileSync("truncate", ["-s", "9007199254740993", join(shm, "huge.bin")]);
  });
  after(async () => {
    await app?.close();
    sshd?.stop();
    removeTree(work);
    removeTree(shm);
  });

  it("renames one of two names that show alike and uploads the other byte for byte", async () => {
    await pane(page, "local").getByRole("button", { name: "Refresh" }).click();
    const shown = "caf\ufffd.txt";
    await row(page, "local", shown).nth(1).waitFor();
    assert.equal(await row(page, "local", shown).count(), 2);
    await settle(page);
    await page.screenshot({ path: screenshotPath("names-not-utf8.png") });
    // Beside the shown name, the bytes that tell the two apart.
    const hints = await pane(page, "local").locator(".cell-raw").allTextContents();
    assert.deepEqual(hints.sort(), ["caf\\xE8.txt", "caf\\xE9.txt"]);

    // The first of the two is renamed: exactly one file changes, whichever it was.
    await row(page, "local", shown).first().click();
    await page.keyboard.press("F2");
    await page.getByRole("dialog").getByText(`Rename “${shown}”`).waitFor();
    // The name without its extension is selected: typing keeps ".txt".
    await page.keyboard.type("renamed");
    await page.getByRole("dialog").getByRole("button", { name: "Rename" }).click();
    await row(page, "local", "renamed.txt").waitFor();
    assert.equal(await row(page, "local", shown).count(), 1);
    const left = namesIn(home).filter((n) => n.startsWith(hex("caf")));
    assert.equal(left.length, 1);
    const leftName = Buffer.from(left[0], "hex");
    const leftContent = readFileSync(Buffer.concat([Buffer.from(`${home}/`), leftName]), "utf8");
    assert.equal(readFileSync(join(home, "renamed.txt"), "utf8"), leftContent === "e8" ? "e9" : "e8");

    // The other goes up under its own bytes.
    await quickConnect(page, { protocol: "sftp", port: sshd.port, user: currentUser(), keyPath: keys.key });
    const dialog = page.getByRole("alertdialog");
    await dialog.getByRole("button", { name: "Trust and connect" }).click();
    await landed(page);
    await pathField(page, "remote").fill(serverDir);
    await pathField(page, "remote").press("Enter");
    await waitForListing(page, "remote", serverDir);
    await row(page, "local", shown).click();
    await page.getByRole("button", { name: "Upload →" }).click();
    await rowBadge(page, shown, "Delivered");
    assert.deepEqual(namesIn(serverDir), [left[0]]);
    assert.equal(readFileSync(Buffer.concat([Buffer.from(`${serverDir}/`), leftName]), "utf8"), leftContent);
    await row(page, "remote", shown).waitFor();
  });

  it("shows a size of 2^53 + 1 to the byte", async () => {
    await pathField(page, "local").fill(shm);
    await pathField(page, "local").press("Enter");
    await waitForListing(page, "local", shm);
    const size = row(page, "local", "huge.bin").locator(".cell-size");
    assert.equal(await size.getAttribute("title"), "9007199254740993 bytes");
    assert.equal((await size.textContent()).trim(), "8192 TB");
    assert.deepEqual(app.problems, []);
  });
});
