// @vitest-environment node
import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { createDialogService } from "./dialogService";

const make = () => createRoot(() => createDialogService());

describe("dialog service", () => {
  it.each([
    ["text, trimmed", "  new name ", "new name"],
    ["only blanks: nothing, like Cancel", "   ", null],
    ["empty: nothing", "", null],
  ])("a confirmed prompt yields %s", async (_, typed, expected) => {
    const svc = make();
    const answer = svc.prompt("New folder name", "", "Create");
    expect(svc.current()).toMatchObject({ kind: "prompt", title: "New folder name", value: "", ok: "Create" });
    svc.accept(typed);
    expect(svc.current()).toBeNull();
    expect(await answer).toBe(expected);
  });

  it("uses the default button texts and flags", () => {
    const svc = make();
    void svc.prompt("T");
    expect(svc.current()).toMatchObject({ value: "", ok: "OK" });
    void svc.confirm("T", "B");
    expect(svc.current()).toMatchObject({ ok: "OK", danger: false });
  });

  it.each([
    ["confirmed", true],
    ["cancelled", false],
  ])("a confirmation %s yields %s", async (_, yes) => {
    const svc = make();
    const answer = svc.confirm("Delete “a”?", "body", "Delete", true);
    if (yes) svc.accept();
    else svc.cancel();
    expect(await answer).toBe(yes);
  });

  it("removes the request before the caller continues", async () => {
    const svc = make();
    let seen: unknown = "unset";
    const done = svc.confirm("T", "B").then(() => (seen = svc.current()));
    svc.accept();
    await done;
    expect(seen).toBeNull();
  });

  it("lets a new request replace the shown one, which ends as cancelled", async () => {
    const svc = make();
    const first = svc.prompt("First");
    const second = svc.confirm("Second", "B");
    expect(svc.current()).toMatchObject({ title: "Second" });
    expect(await first).toBeNull();
    svc.accept();
    expect(await second).toBe(true);
  });
});
