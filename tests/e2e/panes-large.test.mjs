// A folder far taller than the pane: only the rows in view are in the
// document, and rows come and go as the list scrolls. Selection marks,
// keyboard movement, ranges and drags must still follow the entries, also
// those whose rows were not in the document when they were selected.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { list, openApp, pane, pathField, row, rowNames, selectedPaths, settle, waitForListing } from "./lib/app.mjs";

const COUNT = 2000;
const name = (i) => `file-${String(i).padStart(4, "0")}.txt`;

describe("local pane with a large folder", () => {
  let app, page, big;
  before(async () => {
    const tree = Object.fromEntries(Array.from({ length: COUNT }, (_, i) => [`big/${name(i)}`, ""]));
    app = await openApp({ tree });
    page = app.page;
    big = join(app.home, "big");
    await pathField(page, "local").fill(big);
    await pathField(page, "local").press("Enter");
    await waitForListing(page, "local", big);
  });
  after(async () => app?.close());

  const scrollTo = async (where) => {
    await list(page, "local").evaluate((el, w) => (el.scrollTop = w === "end" ? el.scrollHeight : 0), where);
    await settle(page);
  };
  const foot = () => pane(page, "local").locator(".pane-foot").textContent();
  /** Every rendered row's name with its announced place, top to bottom. */
  const rowsShown = () =>
    pane(page, "local").evaluate((el) =>
      [...el.querySelectorAll(".entry-row")]
        .map((r) => [Number(r.getAttribute("aria-posinset")), r.querySelector(".cell-name .cell-text").textContent])
        .sort((a, b) => a[0] - b[0]),
    );

  it("keeps a window of rows and fills it with the entries in view", async () => {
    assert.match(await foot(), new RegExp(`^${COUNT} items`));
    for (const where of ["start", "end", "start"]) {
      await scrollTo(where);
      const shown = await rowsShown();
      assert.ok(shown.length > 10 && shown.length < 100, `${shown.length} rows in the document`);
      // Each row shows the entry of its place, and the places run without gaps.
      for (const [pos, n] of shown) assert.equal(n, name(pos - 1));
      assert.equal(shown.at(-1)[0] - shown[0][0], shown.length - 1);
      assert.equal(shown[where === "end" ? shown.length - 1 : 0][1], name(where === "end" ? COUNT - 1 : 0));
      const names = await rowNames(page, "local");
      assert.deepEqual(names, shown.map(([, n]) => n), "rows drawn in listing order");
    }
  });

  it("marks only the selected entry, wherever its row went", async () => {
    await scrollTo("start");
    await row(page, "local", name(2)).click();
    assert.deepEqual(await selectedPaths(page, "local"), [join(big, name(2))]);
    await scrollTo("end");
    assert.deepEqual(await selectedPaths(page, "local"), [], "rows scrolled in carry no mark");
    await scrollTo("start");
    assert.deepEqual(await selectedPaths(page, "local"), [join(big, name(2))]);
  });

  it("selects a range across rows out of view and moves the view with the arrow keys", async () => {
    await scrollTo("start");
    await row(page, "local", name(3)).click();
    await scrollTo("end");
    await row(page, "local", name(COUNT - 10)).click({ modifiers: ["Shift"] });
    assert.match(await foot(), new RegExp(`${COUNT - 12} selected`));

    await scrollTo("start");
    await row(page, "local", name(0)).click();
    await list(page, "local").focus();
    for (let i = 0; i < 60; i++) await page.keyboard.press("ArrowDown");
    await settle(page);
    assert.deepEqual(await selectedPaths(page, "local"), [join(big, name(60))]);
    // The row taken was scrolled into view.
    const box = await row(page, "local", name(60)).boundingBox();
    const view = await list(page, "local").boundingBox();
    assert.ok(box && box.y >= view.y && box.y + box.height <= view.y + view.height + 1, "row 60 in view");
  });

  it("drags an entry that scrolled into view", async () => {
    await scrollTo("end");
    const payload = await row(page, "local", name(COUNT - 1)).evaluate((el) => {
      const dataTransfer = new DataTransfer();
      el.dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer }));
      return JSON.parse(dataTransfer.getData("application/x-vintrel-entries"));
    });
    assert.deepEqual(payload, { from: "local", paths: [join(big, name(COUNT - 1))] });
  });
});
