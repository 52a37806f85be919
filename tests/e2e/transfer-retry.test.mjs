// Retry from the transfer panel: a download whose connection keeps dropping
// fails once its automatic tries are used up, keeps what it got, and the
// row's Retry finishes it from there. A relay between the window and
// pyftpdlib cuts every connection after a set number of data bytes and counts
// what it carried. An upload likewise carries on from the part file the
// failed job left on the server.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { landed, openApp, quickConnect, removeTree, row, rowBadge, startServer, tempDir, transferRow } from "./flows-servers.mjs";

const RELAY = "127.0.0.2";

// Forwards RELAY:port to 127.0.0.1:port for the control port and every
// passive port; after `cutAfter` data bytes (either way) it drops all
// connections.
function startRelay(controlPort, dataPorts) {
  const state = { carried: 0, sinceCut: 0, cutAfter: Infinity, cutsLeft: 0, open: new Set() };
  const cutAll = () => {
    for (const s of state.open) s.destroy();
    state.open.clear();
  };
  // Carries `from`'s bytes to `to`, counted, cutting when the count is due.
  const forward = (from, to) =>
    from.on("data", (chunk) => {
      let piece = chunk;
      if (state.cutsLeft > 0 && state.sinceCut + piece.length >= state.cutAfter) {
        piece = piece.subarray(0, state.cutAfter - state.sinceCut);
        state.cutsLeft -= 1;
        state.sinceCut = 0;
        state.carried += piece.length;
        to.write(piece, () => setTimeout(cutAll, 50));
        from.pause();
        return;
      }
      state.sinceCut += piece.length;
      state.carried += piece.length;
      to.write(piece);
    });
  const servers = [];
  const listen = (port, counted) =>
    new Promise((ok) => {
      const server = createServer((client) => {
        const upstream = connect(port, "127.0.0.1");
        state.open.add(client).add(upstream);
        const close = () => {
          client.destroy();
          upstream.destroy();
        };
        client.on("error", close).on("close", close);
        upstream.on("error", close).on("close", close);
        if (!counted) return void client.pipe(upstream).pipe(client);
        forward(client, upstream);
        forward(upstream, client);
      });
      servers.push(server);
      server.listen(port, RELAY, ok);
    });
  return {
    state,
    ready: Promise.all([listen(controlPort, false), ...dataPorts.map((p) => listen(p, true))]),
    cut(after, times) {
      state.cutAfter = after;
      state.cutsLeft = times;
      state.sinceCut = 0;
      state.carried = 0;
    },
    stop() {
      cutAll();
      for (const s of servers) s.close();
    },
  };
}

describe("retry from the transfer panel", () => {
  let root, ftp, relay, app, page;
  const size = 2 * 1024 * 1024;
  const content = randomBytes(size);
  const upContent = randomBytes(size);

  before(async () => {
    root = tempDir("vt-retry-srv-");
    writeFileSync(join(root, "big.bin"), content);
    const base = 30000 + Math.floor(Math.random() * 20000);
    const passive = Array.from({ length: 6 }, (_, i) => base + i);
    ftp = await startServer("tests/servers/ftp/pyftpd.py", [
      "--root",
      root,
      "--user",
      "tester",
      "--password",
      "s3cret pass",
      "--passive-ports",
      `${passive[0]}-${passive.at(-1)}`,
    ]);
    relay = startRelay(ftp.port, passive);
    await relay.ready;
    app = await openApp({ tree: { "up.bin": "" } });
    writeFileSync(join(app.home, "up.bin"), upContent);
    page = app.page;
    await quickConnect(page, {
      host: RELAY,
      port: ftp.port,
      user: "tester",
      password: "s3cret pass",
    });
    await landed(page);
  });
  after(async () => {
    await app?.close();
    relay?.stop();
    ftp?.stop();
    removeTree(root);
  });

  it("a download that failed after its tries keeps its part file, and Retry completes it from there", async () => {
    // The first try and all five automatic ones are cut.
    relay.cut(300000, 6);
    await row(page, "remote", "big.bin").dblclick();
    await rowBadge(page, "big.bin", "Failed", 90000);
    const parts = readdirSync(app.home).filter((n) => n.startsWith(".big.bin.part-"));
    assert.equal(parts.length, 1, "the failed download keeps its part file");
    const kept = readFileSync(join(app.home, parts[0])).length;
    assert.ok(kept > 300000, `kept ${kept} bytes`);

    relay.cut(Infinity, 0);
    await transferRow(page, "big.bin").first().getByRole("button", { name: "Retry" }).click();
    await rowBadge(page, "big.bin", "Delivered");
    assert.ok(readFileSync(join(app.home, "big.bin")).equals(content), "the file is whole");
    assert.deepEqual(
      readdirSync(app.home).filter((n) => n.startsWith(".big.bin.part-")),
      [],
    );
    // The retry fetched what was missing and one chunk to compare, not the whole file.
    assert.ok(relay.state.carried <= size - kept + 65536 + 16384, `carried ${relay.state.carried}`);
  });

  it("an upload that failed after its tries keeps its part file on the server, and Retry completes it from there", async () => {
    relay.cut(300000, 6);
    await row(page, "local", "up.bin").click();
    await page.getByRole("button", { name: "Upload →" }).click();
    await rowBadge(page, "up.bin", "Failed", 90000);
    const parts = readdirSync(root).filter((n) => n.startsWith(".up.bin.part-"));
    assert.equal(parts.length, 1, "the failed upload keeps its part file");
    const kept = readFileSync(join(root, parts[0])).length;
    assert.ok(kept > 300000, `kept ${kept} bytes`);

    relay.cut(Infinity, 0);
    await transferRow(page, "up.bin").first().getByRole("button", { name: "Retry" }).click();
    await rowBadge(page, "up.bin", "Delivered");
    assert.ok(readFileSync(join(root, "up.bin")).equals(upContent), "the file is whole");
    assert.deepEqual(
      readdirSync(root).filter((n) => n.startsWith(".up.bin.part-")),
      [],
    );
    // The retry read back one chunk to compare and sent what was missing, not the whole file.
    assert.ok(relay.state.carried <= size - kept + 65536 + 16384, `carried ${relay.state.carried}`);
  });
});
