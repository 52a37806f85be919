import { createSignal, For, Show } from "solid-js";
import { createDismiss } from "../dialogs/dismiss";
import { applyTheme, readTheme, THEMES, type Theme, type ThemeId } from "./themes";

function Swatch(props: { theme: Theme }) {
  return (
    <span class="swatch" classList={{ "swatch-system": props.theme.swatch === null }} aria-hidden="true">
      <Show when={props.theme.swatch}>
        {(colours) => <For each={colours()}>{(c) => <span style={{ background: c }} />}</For>}
      </Show>
    </span>
  );
}

/**
 * The "◐" button and its theme menu. Pointing at an item previews it;
 * leaving the menu, Escape or a press outside returns to the current theme
 * without storing anything; a click chooses and stores.
 */
export function ThemePicker() {
  const [current, setCurrent] = createSignal<ThemeId>(readTheme());
  const [open, setOpen] = createSignal(false);
  let root!: HTMLDivElement;
  let button!: HTMLButtonElement;

  const restore = () => applyTheme(current(), false);
  const close = () => {
    setOpen(false);
    restore();
  };
  const choose = (id: ThemeId) => {
    setCurrent(applyTheme(id, true));
    setOpen(false);
  };

  const dismiss = createDismiss({
    onDismiss: close,
    escapeAnywhere: true,
    ignore: () => [button],
    returnFocus: () => button,
  });

  const onListKey = (e: KeyboardEvent) => {
    const items = [...root.querySelectorAll<HTMLElement>("[role=option]")];
    const at = items.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (e.key === "ArrowDown") next = Math.min(at + 1, items.length - 1);
    else if (e.key === "ArrowUp") next = Math.max(at - 1, 0);
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = items.length - 1;
    else if ((e.key === "Enter" || e.key === " ") && at >= 0) {
      e.preventDefault();
      choose(THEMES[at].id);
      return;
    }
    if (next >= 0) {
      e.preventDefault();
      items[next].focus();
      applyTheme(THEMES[next].id, false);
    }
  };

  return (
    <div class="theme-picker" ref={root}>
      <button
        ref={button}
        type="button"
        class="icon-btn"
        title="Theme"
        aria-label="Theme"
        aria-haspopup="listbox"
        aria-expanded={open()}
        onClick={() => (open() ? close() : setOpen(true))}
      >
        ◐
      </button>
      <Show when={open()}>
        <div
          class="theme-menu"
          role="listbox"
          aria-label="Theme"
          onPointerLeave={restore}
          onKeyDown={onListKey}
          ref={(el) => {
            dismiss.surface(el);
            queueMicrotask(() => el.querySelector<HTMLElement>("[aria-selected=true]")?.focus());
          }}
        >
          <For each={THEMES}>
            {(t) => (
              <>
                <div
                  role="option"
                  tabIndex={-1}
                  class="theme-item"
                  classList={{ current: t.id === current() }}
                  aria-selected={t.id === current()}
                  data-theme-id={t.id}
                  onPointerEnter={() => applyTheme(t.id, false)}
                  onClick={() => choose(t.id)}
                >
                  <Swatch theme={t} />
                  <span class="theme-label">{t.label}</span>
                  <span class="check" aria-hidden="true">
                    {t.id === current() ? "✓" : ""}
                  </span>
                </div>
                <Show when={t.id === "rooftop" || t.id === "system"}>
                  <div class="menu-sep" role="presentation" />
                </Show>
              </>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}
