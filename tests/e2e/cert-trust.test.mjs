// FTPS certificate trust from the window, against vsftpd with a fresh
// self-signed certificate: asked once with the certificate's details,
// remembered, and a different certificate for a remembered server refused.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { appendFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  disconnect,
  landed,
  logLine,
  openApp,
  quickConnect,
  removeTree,
  row,
  screenshotPath,
  settle,
  startServer,
  tempDir,
  writeTree,
} from "./flows-servers.mjs";

describe("FTPS certificate trust", () => {
  let root, other, ftps, second, app, page;
  before(async () => {
    root = tempDir("vt-cert-a-");
    other = tempDir("vt-cert-b-");
    writeTree(root, { "pub/hello.txt": "hi" });
    ftps = await startServer("tests/servers/ftp/vsftpd.sh", [root]);
    second = await startServer("tests/servers/ftp/vsftpd.sh", [other]);
    app = await openApp();
    page = app.page;
  });
  after(async () => {
    await app?.close();
    ftps?.stop();
    second?.stop();
    removeTree(root);
    removeTree(other);
  });

  const trustFile = () => join(app.home, ".config", "app.vintrel.ftp", "trusted_certificates");

  it("shows an unknown certificate's details, remembers it when trusted, and asks no more", async () => {
    await quickConnect(page, { protocol: "ftps", port: ftps.port });
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText(`Trust the certificate of 127.0.0.1:${ftps.port}?`).waitFor();
    const body = await dialog.textContent();
    assert.match(body, /Subject: CN=vintrel-test/);
    assert.match(body, /Issuer: CN=vintrel-test/);
    assert.match(body, /Valid from \d{4}-\d\d-\d\dT[\d:]+Z until \d{4}-/);
    const fingerprint = /SHA-256 fingerprint: ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})/.exec(body)?.[1];
    assert.ok(fingerprint, body);
    await settle(page);
    await page.screenshot({ path: screenshotPath("certificate-dialog.png") });
    await dialog.getByRole("button", { name: "Trust and connect" }).click();
    await landed(page);
    await logLine(page, `Saved the certificate of 127.0.0.1:${ftps.port}: SHA-256 ${fingerprint}`).waitFor();
    assert.equal(readFileSync(trustFile(), "utf8"), `127.0.0.1:${ftps.port} ${fingerprint}\n`);
    // The listing went over TLS data connections, in the log as a LIST exchange.
    await row(page, "remote", "pub").waitFor();
    const accepted = `TLS connection established; the certificate was trusted now for 127.0.0.1:${ftps.port}`;
    await logLine(page, accepted).waitFor();
    await logLine(page, "Command: LIST").first().waitFor();
    await logLine(page, "Response: 226").first().waitFor();
    await disconnect(page);

    await quickConnect(page, { protocol: "ftps", port: ftps.port });
    await landed(page);
    assert.equal(await page.getByRole("alertdialog").count(), 0);
    await logLine(page, `the certificate was trusted earlier for 127.0.0.1:${ftps.port}`).first().waitFor();
    await disconnect(page);
  });

  it("refuses a different certificate for a remembered server, showing both fingerprints", async () => {
    const [, trusted] = readFileSync(trustFile(), "utf8").trim().split(" ");
    // The second server stands for this one with a new certificate.
    appendFileSync(trustFile(), `127.0.0.1:${second.port} ${trusted}\n`);
    await quickConnect(page, { protocol: "ftps", port: second.port });
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Server certificate changed. Connection refused.").waitFor();
    const body = await dialog.textContent();
    assert.ok(body.includes(`Trusted before: ${trusted}`), body);
    const now = /SHA-256 fingerprint: ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})/.exec(body)?.[1];
    assert.ok(now && now !== trusted, body);
    assert.ok(body.includes(trustFile()), body);
    await logLine(page, `127.0.0.1:${second.port} presented a DIFFERENT certificate than before`).waitFor();
    await dialog.getByRole("button", { name: "OK" }).click();
    await page.getByRole("button", { name: "Connect", exact: true }).waitFor();
    assert.equal(await page.locator(".landed-badge").count(), 0);
  });
});
