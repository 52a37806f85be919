// Resume in the overwrite question against pyftpdlib: a half-downloaded file
// (or half-uploaded one) is offered Resume, and choosing it sends only the
// rest (the server dialogue shows where it restarted) into a whole file.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { landed, logLine, openApp, quickConnect, removeTree, row, rowBadge, startPyftpd, tempDir } from "./flows-servers.mjs";

describe("resume in the overwrite question", () => {
  let root, ftp, app, page;
  const content = randomBytes(1024 * 1024);
  const held = 600 * 1024;
  const question = () => page.getByRole("alertdialog", { name: "Overwrite existing items?" });

  before(async () => {
    root = tempDir("vt-resume-choice-srv-");
    writeFileSync(join(root, "big.bin"), content);
    writeFileSync(join(root, "small.txt"), "server");
    writeFileSync(join(root, "up.bin"), content.subarray(0, held));
    ftp = await startPyftpd(root);
    app = await openApp({
      tree: { "small.txt": "a longer local file", "big.bin": content.subarray(0, held), "up.bin": content },
    });
    page = app.page;
    await quickConnect(page, { port: ftp.port, user: "tester", password: "s3cret pass" });
    await landed(page);
    await row(page, "remote", "big.bin").waitFor();
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    removeTree(root);
  });

  it("is not offered where the file here is not shorter", async () => {
    await row(page, "remote", "small.txt").click();
    await page.getByRole("button", { name: "← Download" }).click();
    await question().waitFor();
    assert.equal(await question().getByRole("button", { name: "Resume" }).count(), 0);
    await question().getByRole("button", { name: "Skip" }).click();
    await question().waitFor({ state: "detached" });
  });

  it("continues a half-downloaded file with the rest only", async () => {
    await row(page, "local", "big.bin").waitFor();
    await row(page, "remote", "big.bin").click();
    await page.getByRole("button", { name: "← Download" }).click();
    await question().waitFor();
    assert.match(await question().textContent(), /Resume — continue the existing 600 KB of 1\.0 MB/);
    await question().getByRole("button", { name: "Resume" }).click();
    await rowBadge(page, "big.bin", "Delivered");
    assert.ok(readFileSync(join(app.home, "big.bin")).equals(content), "the file is whole");
    assert.deepEqual(readdirSync(app.home).filter((n) => n.includes(".part-")), []);
    // Fetched from one chunk before the end of what was held, to compare that chunk.
    await logLine(page, `Command: REST ${held - 65536}`).waitFor();
    assert.deepEqual(app.problems, []);
  });

  it("continues a half-uploaded file after reading back its last chunk", async () => {
    await row(page, "local", "up.bin").click();
    await page.getByRole("button", { name: "Upload →" }).click();
    await question().waitFor();
    await question().getByRole("button", { name: "Resume" }).click();
    await rowBadge(page, "up.bin", "Delivered");
    assert.ok(readFileSync(join(root, "up.bin")).equals(content), "the file is whole");
    assert.deepEqual(readdirSync(root).filter((n) => n.includes(".part-")), []);
    await logLine(page, `Command: REST ${held}`).waitFor();
    await logLine(page, "Command: STOR /up.bin").waitFor();
    assert.deepEqual(app.problems, []);
  });
});
