import { fireEvent, render, screen } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { AppProvider, makeAppContext } from "../shell/appContext";
import { DialogView } from "./DialogView";

function setup() {
  const app = makeAppContext();
  render(() => (
    <AppProvider value={app}>
      <DialogView />
    </AppProvider>
  ));
  return app;
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("prompt dialog", () => {
  it("selects the initial value so typing replaces it, and Return confirms", async () => {
    const app = setup();
    const answer = app.dialogs.prompt("Rename “a.txt”", "a.txt", "Rename");
    await tick();
    const field = screen.getByRole("textbox", { name: "Rename “a.txt”" }) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 5]);
    await userEvent.keyboard("b.txt{Enter}");
    expect(await answer).toBe("b.txt");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["Escape inside the dialog", async () => userEvent.keyboard("{Escape}")],
    ["a click on the backdrop", async () => fireEvent.pointerDown(document.querySelector(".backdrop")!)],
    ["the Cancel button", async () => userEvent.click(screen.getByRole("button", { name: "Cancel" }))],
  ])("is cancelled by %s", async (_, act) => {
    const app = setup();
    const answer = app.dialogs.prompt("New folder name", "", "Create");
    await tick();
    await act();
    expect(await answer).toBeNull();
  });

  it("is not cancelled by a press inside the dialog", async () => {
    const app = setup();
    void app.dialogs.prompt("New folder name");
    await tick();
    fireEvent.pointerDown(screen.getByRole("dialog"));
    expect(app.dialogs.current()).not.toBeNull();
  });
});

describe("confirmation dialog", () => {
  it("focuses the confirming button so Return confirms at once, in the danger style", async () => {
    const app = setup();
    const answer = app.dialogs.confirm("Delete “a”?", "This permanently deletes…", "Delete", true);
    await tick();
    const ok = screen.getByRole("button", { name: "Delete" });
    expect(ok.className).toContain("danger");
    expect(document.activeElement).toBe(ok);
    expect(screen.getByRole("alertdialog").textContent).toContain("This permanently deletes…");
    await userEvent.keyboard("{Enter}");
    expect(await answer).toBe(true);
  });

  it("shows a notice with its one button", async () => {
    const app = setup();
    const answer = app.dialogs.confirm("Server identity changed. Connection refused.", "…", "OK", false, null);
    await tick();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["OK"]);
    await userEvent.keyboard("{Enter}");
    expect(await answer).toBe(true);
  });

  it("shows titles and bodies with markup as plain text", async () => {
    const app = setup();
    void app.dialogs.confirm("Delete “<img src=x onerror=alert(1)>”?", "<b>bold</b>", "OK");
    await tick();
    const dlg = screen.getByRole("alertdialog");
    expect(dlg.querySelector("img, b")).toBeNull();
    expect(dlg.textContent).toContain("<img src=x onerror=alert(1)>");
  });
});

describe("a key press that opened a dialog", () => {
  it("does not answer it: a keyboard click counts only once that key is up", async () => {
    const app = setup();
    // The press that opens the dialog is still down when it shows.
    fireEvent.keyDown(document.body, { key: "Enter", code: "Enter" });
    const answer = app.dialogs.confirm("Delete “a”?", "…", "Delete", true);
    await tick();
    const ok = screen.getByRole("button", { name: "Delete" });
    // What the browser does with the rest of that press.
    fireEvent.click(ok, { detail: 0 });
    fireEvent.keyUp(document.body, { key: "Enter", code: "Enter" });
    fireEvent.click(ok, { detail: 0 });
    expect(app.dialogs.current()).not.toBeNull();
    await tick();
    fireEvent.click(ok, { detail: 0 });
    expect(await answer).toBe(true);
  });
});

describe("overwrite question", () => {
  const ask = (app: ReturnType<typeof setup>, remaining = 2, resume: string | null = null) =>
    app.dialogs.overwrite({
      title: "Overwrite existing items?",
      body: "3 item(s) already exist…",
      detail: "“a.txt” (1 of 3)",
      proposed: "a (1).txt",
      resume,
      remaining,
      nameProblem: (n) => (n === "b.txt" ? "“b.txt” exists there too" : null),
    });

  it("offers a free name for Rename and refuses a taken one", async () => {
    const app = setup();
    const answer = ask(app);
    await tick();
    const field = screen.getByRole("textbox", { name: "Rename to" }) as HTMLInputElement;
    expect(field.value).toBe("a (1).txt");
    await userEvent.clear(field);
    await userEvent.type(field, "b.txt");
    expect(screen.getByText("“b.txt” exists there too")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Rename" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(field, "x");
    await userEvent.click(screen.getByRole("checkbox", { name: "Apply to all (2 more)" }));
    await userEvent.click(screen.getByRole("button", { name: "Rename" }));
    expect(await answer).toEqual({ action: "rename", name: "b.txtx", all: true });
  });

  it.each([
    ["Overwrite", { action: "overwrite", all: false }],
    ["Overwrite if newer", { action: "newer", all: false }],
    ["Skip", { action: "skip", all: false }],
    ["Cancel", null],
  ])("%s answers it", async (button, want) => {
    const app = setup();
    const answer = ask(app, 0);
    await tick();
    expect(screen.queryByRole("checkbox")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: button }));
    const got = await answer;
    expect(got === null ? null : { action: got.action, all: got.all }).toEqual(want);
  });

  it("offers Resume only with its hint, and says what “Apply to all” does with it", async () => {
    const app = setup();
    void ask(app, 2);
    await tick();
    expect(screen.queryByRole("button", { name: "Resume" })).toBeNull();
    app.dialogs.cancel();

    const answer = ask(app, 2, "continue the existing 1.0 MB of 4.0 MB");
    await tick();
    expect(screen.getByText("Resume — continue the existing 1.0 MB of 4.0 MB")).toBeTruthy();
    const later = /resumed where the existing file is shorter, and overwritten where not/;
    expect(screen.queryByText(later)).toBeNull();
    await userEvent.click(screen.getByRole("checkbox", { name: "Apply to all (2 more)" }));
    expect(screen.getByText(later)).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Resume" }));
    expect(await answer).toEqual({ action: "resume", name: "a (1).txt", all: true });
  });
});
