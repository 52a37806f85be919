import { fireEvent, render } from "@solidjs/testing-library";
import userEvent from "@testing-library/user-event";
import { createSignal, Show } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { createDismiss, type DismissOptions } from "./dismiss";

const tick = () => new Promise((r) => setTimeout(r, 0));

/** An opener button, a surface with two buttons while open, and something else to press. */
function setup(opts: Omit<DismissOptions, "onDismiss"> & { backdrop?: boolean } = {}) {
  const [open, setOpen] = createSignal(false);
  const onDismiss = vi.fn(() => setOpen(false));
  const onInner = vi.fn((_what: string) => {});
  let opener!: HTMLButtonElement;
  render(() => {
    const dismiss = createDismiss({ ...opts, onDismiss });
    const box = () => (
      <div data-testid="surface" ref={(el) => dismiss.surface(el)}>
        <button data-testid="first" onClick={() => onInner("click")} onKeyDown={(e) => onInner(e.key)}>
          first
        </button>
        <button data-testid="last" onClick={() => setOpen(false)}>
          last
        </button>
      </div>
    );
    return (
      <>
        <button data-testid="opener" ref={opener} onClick={() => setOpen(true)}>
          open
        </button>
        <button data-testid="elsewhere">elsewhere</button>
        <Show when={open()}>
          {opts.backdrop ? (
            <div data-testid="backdrop" ref={(el) => dismiss.backdrop(el)}>
              {box()}
            </div>
          ) : (
            box()
          )}
        </Show>
      </>
    );
  });
  const el = (id: string) => document.querySelector<HTMLElement>(`[data-testid=${id}]`);
  const show = async () => {
    opener.focus();
    setOpen(true);
    el("first")!.focus();
    await tick();
  };
  return { open, onDismiss, onInner, opener, el, show };
}

describe("dismissing a surface", () => {
  it.each([
    [
      "Escape from inside",
      {},
      (t: ReturnType<typeof setup>) => fireEvent.keyDown(t.el("first")!, { key: "Escape" }),
      "escape",
    ],
    ["a press outside", {}, (t: ReturnType<typeof setup>) => fireEvent.pointerDown(t.el("elsewhere")!), "outside"],
    [
      "Escape from outside, when asked",
      { escapeAnywhere: true },
      (t: ReturnType<typeof setup>) => fireEvent.keyDown(t.el("elsewhere")!, { key: "Escape" }),
      "escape",
    ],
    [
      "a press on the backdrop",
      { backdrop: true },
      (t: ReturnType<typeof setup>) => fireEvent.pointerDown(t.el("backdrop")!),
      "outside",
    ],
  ])("closes on %s", async (_, opts, act, reason) => {
    const t = setup(opts);
    await t.show();
    act(t);
    expect(t.onDismiss).toHaveBeenCalledWith(reason);
    expect(t.open()).toBe(false);
  });

  it.each([
    ["a press inside", {}, (t: ReturnType<typeof setup>) => fireEvent.pointerDown(t.el("first")!)],
    [
      "a press on an ignored element",
      { ignore: () => [document.querySelector("[data-testid=opener]")] },
      (t: ReturnType<typeof setup>) => fireEvent.pointerDown(t.opener),
    ],
    [
      "Escape from outside",
      {},
      (t: ReturnType<typeof setup>) => fireEvent.keyDown(t.el("elsewhere")!, { key: "Escape" }),
    ],
    [
      "a press outside a modal's box that is not its backdrop",
      { backdrop: true },
      (t: ReturnType<typeof setup>) => fireEvent.pointerDown(t.el("elsewhere")!),
    ],
  ])("stays open on %s", async (_, opts, act) => {
    const t = setup(opts);
    await t.show();
    act(t);
    expect(t.onDismiss).not.toHaveBeenCalled();
    expect(t.open()).toBe(true);
  });

  it("gives the focus back when it closes with the focus inside, but not after a press outside", async () => {
    const t = setup({ escapeAnywhere: true });
    await t.show();
    await userEvent.keyboard("{Escape}");
    expect(document.activeElement).toBe(t.opener);

    await t.show();
    t.el("elsewhere")!.focus();
    fireEvent.pointerDown(t.el("elsewhere")!);
    expect(document.activeElement).toBe(t.el("elsewhere"));
  });

  it("keeps Tab inside a modal, both ways", async () => {
    const t = setup({ modal: true });
    await t.show();
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(t.el("last"));
    await userEvent.tab();
    expect(document.activeElement).toBe(t.el("first"));
  });

  it("ignores the repeats of the key that opened it until a new key goes down", async () => {
    const t = setup();
    fireEvent.keyDown(document.body, { key: "Enter", code: "Enter" });
    await t.show();
    const first = t.el("first")!;
    fireEvent.keyDown(first, { key: "Enter", code: "Enter", repeat: true });
    fireEvent.click(first, { detail: 0 });
    expect(t.onInner).not.toHaveBeenCalled();
    fireEvent.keyDown(first, { key: "ArrowDown", code: "ArrowDown" });
    fireEvent.keyDown(first, { key: "Enter", code: "Enter", repeat: true });
    fireEvent.click(first, { detail: 0 });
    expect(t.onInner.mock.calls).toEqual([["ArrowDown"], ["Enter"], ["click"]]);
  });
});
