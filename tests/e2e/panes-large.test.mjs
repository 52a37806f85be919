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

// A listing reply of more than a megabyte: the pane shows its first rows
// before the whole reply has been read, then the whole listing in their place.
describe("local pane with a folder whose listing is large", () => {
  const COUNT = 4000;
  const pad = "-".repeat(90);
  // Names that would break a scanner that miscounted strings, and markup.
  const hostile = ['"},{"name":"forged","path":"x"}],"path":"y"}}', 'back\\slash\\"', "<img src=x onerror=alert(1)>", "a\u202Egnp.exe", "a🐦 bird"]; // all sort before the padding
  let app, page, huge;
  before(async () => {
    const names = [...hostile, ...Array.from({ length: COUNT - hostile.length }, (_, i) => `f${String(i).padStart(5, "0")}${pad}`)];
    app = await openApp({ tree: Object.fromEntries(names.map((n) => [`huge/${n}`, ""])) });
    page = app.page;
    huge = join(app.home, "huge");
  });
  after(async () => app?.close());

  it("paints the leading rows first, for display only, then the whole listing", async () => {
    const homeRows = await rowNames(page, "local");
    // Every frame from the request on: path field, foot, the rows in place order, marks.
    await page.evaluate(() => {
      window.__frames = [];
      const look = () => {
        const el = document.querySelector(".pane-local");
        window.__frames.push({
          field: el.querySelector(".path-field").value,
          foot: el.querySelector(".pane-foot").textContent,
          rows: [...el.querySelectorAll(".entry-row")]
            .map((r) => [Number(r.getAttribute("aria-posinset")), r.querySelector(".cell-name .cell-text").textContent])
            .sort((a, b) => a[0] - b[0])
            .map(([, n]) => n),
          marked: el.querySelectorAll('.entry-row[aria-selected="true"]').length,
        });
        if (!window.__stop) requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await pathField(page, "local").fill(huge);
    await pathField(page, "local").press("Enter");
    await waitForListing(page, "local", huge);
    await settle(page);
    const frames = await page.evaluate(() => {
      window.__stop = true;
      return window.__frames;
    });
    const whole = frames.at(-1);
    assert.equal(whole.foot, `${COUNT} items`);
    assert.equal(whole.rows.length > 10, true);
    for (const n of hostile) assert.ok(whole.rows.includes(n), `${JSON.stringify(n)} shown as its name`);
    assert.equal(await pane(page, "local").locator(".list img").count(), 0);

    // While loading, a frame shows the old folder's rows or the new folder's first ones.
    const loading = frames.filter((f) => f.foot === "Loading…");
    const early = loading.filter((f) => f.rows[0] !== homeRows[0]);
    assert.ok(early.length > 0, "a frame showed the first rows while the rest was read");
    for (const f of loading) assert.deepEqual(f.rows, early.includes(f) ? whole.rows.slice(0, f.rows.length) : homeRows);
    for (const f of early) {
      assert.equal(f.field, huge);
      assert.equal(f.marked, 0);
    }
    // From the request on, no count but the folder's own.
    const since = frames.slice(frames.indexOf(loading[0]));
    assert.deepEqual([...new Set(since.map((f) => f.foot))], ["Loading…", `${COUNT} items`]);

    // And the whole listing acts as usual.
    await row(page, "local", hostile[0]).click();
    assert.deepEqual(await selectedPaths(page, "local"), [join(huge, hostile[0])]);
  });
});
