// Connecting from the window against real servers: quick connect, saved sites
// with start folders, and the SSH host-key trust step.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import {
  currentUser,
  disconnect,
  invoke,
  landed,
  logLine,
  makeKeyPair,
  openApp,
  quickConnect,
  removeTree,
  row,
  screenshotPath,
  settle,
  startPyftpd,
  startServer,
  startSshd,
  tempDir,
  waitForListing,
  writeTree,
} from "./flows-servers.mjs";

describe("FTP connect flows", () => {
  let root, ftp, anon, app, page;
  before(async () => {
    root = tempDir("vt-flows-ftp-");
    writeTree(root, { "pub/sub/inner.txt": "x", "readme.txt": "hello" });
    ftp = await startPyftpd(root);
    anon = await startServer("tests/servers/ftp/pyftpd.py", ["--root", root, "--anonymous"]);
    app = await openApp();
    page = app.page;
  });
  after(async () => {
    await app?.close();
    ftp?.stop();
    anon?.stop();
    removeTree(root);
  });

  it("quick connects anonymously with the default port rule, then disconnects", async () => {
    await quickConnect(page, { host: " 127.0.0.1 ", port: anon.port });
    await landed(page);
    await logLine(page, `Connecting to 127.0.0.1:${anon.port} over FTP…`).waitFor();
    await logLine(page, "Landed at 127.0.0.1").waitFor();
    await row(page, "remote", "readme.txt").waitFor();
    assert.equal(await page.getByLabel("Host", { exact: true }).isDisabled(), true);

    await page.getByRole("button", { name: "Disconnect", exact: true }).click();
    await logLine(page, "Disconnected").waitFor();
    await page.getByText("No server yet").waitFor();
    assert.equal(await page.getByLabel("Host", { exact: true }).isDisabled(), false);
  });

  it("reports a refused login and stays disconnected", async () => {
    await quickConnect(page, { port: ftp.port, user: "tester", password: "wrong" });
    await logLine(page, "Connection failed: ").waitFor();
    await page.getByRole("button", { name: "Connect", exact: true }).waitFor();
    assert.equal(await page.locator(".landed-badge").count(), 0);
  });

  it("opens a saved site's start folders, and falls back to the login folder when one is missing", async () => {
    const local = join(app.home, "work");
    writeTree(local, { "notes.txt": "n" });
    const site = (id, name, remoteDir) => ({
      id, name, host: "127.0.0.1", port: ftp.port, user: "tester", protocol: "ftp", keyPath: null,
      acceptInvalidCerts: false, passive: true, remoteDir, localDir: local, savePassword: false,
    });
    await invoke(page, "save_sites", { sites: [site("s-a", "Start folders", "/pub/sub"), site("s-b", "Missing folder", "/no/such/dir")] });
    await page.reload();
    await waitForListing(page, "local", app.home);

    await page.getByLabel("Saved sites").first().selectOption({ label: "Start folders" });
    await page.locator("#connbar-password").fill("s3cret pass");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await landed(page);
    await logLine(page, `Landed at Start folders (127.0.0.1)`).waitFor();
    await row(page, "remote", "inner.txt").waitFor();
    await row(page, "local", "notes.txt").waitFor();
    await disconnect(page);

    await page.getByLabel("Saved sites").first().selectOption({ label: "Missing folder" });
    await page.locator("#connbar-password").fill("s3cret pass");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await landed(page);
    await logLine(page, "Server folder /no/such/dir: ").waitFor();
    await logLine(page, ". Showing the login folder instead.").waitFor();
    await row(page, "remote", "readme.txt").waitFor();
    await disconnect(page);
    assert.deepEqual(app.problems, []);
  });
});

describe("SSH host-key trust", () => {
  let work, keys, sshd, app, page;
  const sshdDir = () => join(work, "sshd-a");
  before(async () => {
    work = tempDir("vt-flows-ssh-");
    keys = makeKeyPair(work);
    sshd = await startSshd(sshdDir(), keys.pub);
    app = await openApp();
    page = app.page;
  });
  after(async () => {
    await app?.close();
    sshd?.stop();
    removeTree(work);
  });

  const connectSftp = () =>
    quickConnect(page, { protocol: "sftp", port: sshd.port, user: currentUser(), keyPath: keys.key });

  it("asks about an unknown key, saves it when trusted, and remembers it", async () => {
    await connectSftp();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Trust 127.0.0.1?").waitFor();
    const body = await dialog.textContent();
    assert.match(body, /This is the first time Vintrel FTP has connected to this server\. Its \S+ key fingerprint is SHA256:/);
    await settle(page);
    await page.screenshot({ path: screenshotPath("host-key-dialog.png") });
    await dialog.getByRole("button", { name: "Trust and connect" }).click();
    await landed(page);
    await logLine(page, "Saved host key for 127.0.0.1: SHA256:").waitFor();
    await disconnect(page);

    await connectSftp();
    await landed(page);
    assert.equal(await page.getByRole("alertdialog").count(), 0);
    await disconnect(page);
  });

  it("refuses a changed key and never connects", async () => {
    const port = sshd.port;
    sshd.stop();
    await new Promise((r) => setTimeout(r, 300));
    sshd = await startSshd(join(work, "sshd-b"), keys.pub, port);
    await connectSftp();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Server identity changed. Connection refused.").waitFor();
    await logLine(page, "127.0.0.1 presented a DIFFERENT host key than before (").waitFor();
    // The warning says which key was saved and where, and has nothing to choose.
    assert.match(await dialog.textContent(), /Saved key: ssh-ed25519 SHA256:\S+\. It is saved in \/.*known_hosts\./);
    assert.deepEqual(await dialog.getByRole("button").allTextContents(), ["OK"]);
    await dialog.getByRole("button", { name: "OK" }).click();
    await page.getByRole("button", { name: "Connect", exact: true }).waitFor();
    assert.equal(await page.locator(".landed-badge").count(), 0);
    assert.equal(await logLine(page, "Connection failed").count(), 0);
  });
});
