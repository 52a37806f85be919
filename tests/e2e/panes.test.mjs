// The local pane in a real browser against the real host: browsing,
// selecting by mouse and keyboard, and changing files through the dialogs.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { list, logLine, openApp, pane, pathField, row, rowNames, selectedPaths, waitForListing } from "./lib/app.mjs";

const HOSTILE = ['"quoted" <b>bold.txt', "<img src=x onerror=alert(1)>", "\u202Egnp.exe", "🐦 bird.txt"];

describe("local pane", () => {
  let app, page, home;
  before(async () => {
    app = await openApp({
      tree: {
        "docs/inner.txt": "inner",
        "zeta/": null,
        "notes.txt": "hello",
        "photo.jpg": "jpeg",
        ...Object.fromEntries(HOSTILE.map((n) => [n, "x"])),
      },
    });
    ({ page, home } = app);
  });
  after(async () => app?.close());

  const reset = async () => {
    await pathField(page, "local").fill(home);
    await pathField(page, "local").press("Enter");
    await waitForListing(page, "local", home);
  };

  it("lists the home folder with folders first and hostile names as text", async () => {
    const names = await rowNames(page, "local");
    assert.deepEqual(names.slice(0, 3), [".config", "docs", "zeta"]);
    for (const n of HOSTILE) assert.ok(names.includes(n), `${n} listed`);
    assert.equal(await pane(page, "local").locator(".list b").count(), 0);
    assert.match(await pane(page, "local").locator(".pane-foot").textContent(), /9 items/);
  });

  it("browses by double-click, Backspace, the up row and the path field", async () => {
    await row(page, "local", "docs").dblclick();
    await waitForListing(page, "local", join(home, "docs"));
    assert.deepEqual(await rowNames(page, "local"), ["inner.txt"]);

    await list(page, "local").focus();
    await page.keyboard.press("Backspace");
    await waitForListing(page, "local", home);

    await row(page, "local", "docs").dblclick();
    await waitForListing(page, "local", join(home, "docs"));
    await pane(page, "local").locator(".up-row").dblclick();
    await waitForListing(page, "local", home);

    await pathField(page, "local").fill(`  ${join(home, "zeta")}  `);
    await pathField(page, "local").press("Enter");
    await waitForListing(page, "local", join(home, "zeta"));
    await pane(page, "local").getByText("Empty folder").waitFor();
    await reset();
  });

  it("selects with click, Ctrl-click, Shift-click and the arrow keys", async () => {
    const p = (n) => join(home, n);
    await row(page, "local", "notes.txt").click();
    assert.deepEqual(await selectedPaths(page, "local"), [p("notes.txt")]);
    await row(page, "local", "docs").click({ modifiers: ["Control"] });
    assert.deepEqual((await selectedPaths(page, "local")).sort(), [p("docs"), p("notes.txt")].sort());
    await row(page, "local", "zeta").click();
    await row(page, "local", "notes.txt").click({ modifiers: ["Shift"] });
    const names = await rowNames(page, "local");
    const expected = names.slice(names.indexOf("zeta"), names.indexOf("notes.txt") + 1).map(p);
    assert.deepEqual((await selectedPaths(page, "local")).sort(), expected.sort());

    await row(page, "local", "docs").click();
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await selectedPaths(page, "local"), [p("zeta")]);
    await page.keyboard.press("Shift+ArrowDown");
    await page.keyboard.press("Shift+ArrowDown");
    assert.equal((await selectedPaths(page, "local")).length, 2);
    // Shift kept the anchor on zeta: one step up is docs.
    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await selectedPaths(page, "local"), [p("docs")]);
    assert.match(await pane(page, "local").locator(".pane-foot").textContent(), /1 selected/);
    // Return on a folder opens it.
    await page.keyboard.press("Enter");
    await waitForListing(page, "local", p("docs"));
    await reset();
  });

  it("creates, renames and deletes through the dialogs", async () => {
    await pane(page, "local").getByRole("button", { name: "New folder" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("New folder name").waitFor();
    await page.keyboard.type("  made by test  ");
    await page.keyboard.press("Enter");
    await row(page, "local", "made by test").waitFor();
    assert.ok(existsSync(join(home, "made by test")));

    await row(page, "local", "made by test").click();
    await page.keyboard.press("F2");
    await page.getByRole("dialog").getByText("Rename “made by test”").waitFor();
    // The old name is selected, so typing replaces it.
    await page.keyboard.type("renamed");
    await page.getByRole("dialog").getByRole("button", { name: "Rename" }).click();
    await row(page, "local", "renamed").waitFor();
    assert.ok(existsSync(join(home, "renamed")));

    await row(page, "local", "renamed").click();
    await page.keyboard.press("Delete");
    const confirm = page.getByRole("alertdialog");
    await confirm.getByText("Delete “renamed”?").waitFor();
    await confirm.getByText("This permanently deletes from your computer.", { exact: false }).waitFor();
    await page.keyboard.press("Escape");
    await confirm.waitFor({ state: "detached" });
    assert.ok(existsSync(join(home, "renamed")), "cancel keeps the folder");

    await pane(page, "local").getByRole("button", { name: "Delete" }).click();
    await confirm.getByRole("button", { name: "Delete" }).waitFor();
    await page.keyboard.press("Enter");
    await row(page, "local", "renamed").waitFor({ state: "detached" });
    assert.ok(!existsSync(join(home, "renamed")));
  });

  it("logs a failed creation with its label", async () => {
    await pane(page, "local").getByRole("button", { name: "New folder" }).click();
    await page.keyboard.type("docs");
    await page.keyboard.press("Enter");
    await logLine(page, "Create folder: ").waitFor();
  });

  it("shows a failing listing in the error box above the old entries", async () => {
    const missing = join(home, "no such folder");
    await pathField(page, "local").fill(missing);
    await pathField(page, "local").press("Enter");
    const box = pane(page, "local").getByRole("alert");
    await box.waitFor();
    assert.match(await box.textContent(), /^.*no such folder: .*os error 2/);
    assert.equal(await pathField(page, "local").inputValue(), home, "the path bar shows the folder still listed");
    await row(page, "local", "notes.txt").waitFor();
    await reset();
    assert.equal(await pane(page, "local").getByRole("alert").count(), 0);
  });

  it("raises no page errors and loads nothing from elsewhere", () => {
    assert.deepEqual(app.problems, []);
  });
});
