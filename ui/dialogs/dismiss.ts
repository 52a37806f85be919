import { onCleanup } from "solid-js";

/*
 * How a dialog, a menu or a popup is dismissed, the same way everywhere:
 * Escape, a press outside (for a modal: on its backdrop), focus kept inside a
 * modal and given back when the surface closes, and the rule that the key
 * press that opened a surface never also answers it.
 *
 * That last rule: the browser delivers the rest of the opening press (its
 * keypress, keyup or repeats) to whatever just took the focus, which for a
 * dialog is its default button. So while a key that was down when the
 * surface opened is held, a click made by the keyboard and that key's
 * repeats count only after a new key went down inside.
 */

export type DismissReason = "escape" | "outside";

export interface DismissOptions {
  /** Escape or a press outside: the caller closes the surface (unless the surface names its own handler). */
  onDismiss?(reason: DismissReason): void;
  /** Elements outside the surface whose presses do not dismiss it (the button that toggles a menu). */
  ignore?: () => readonly (Element | null | undefined)[];
  /** Escape dismisses wherever the focus is, not only from inside the surface. */
  escapeAnywhere?: boolean;
  /** A modal: Tab stays inside, and the surface takes the focus when nothing inside has it. */
  modal?: boolean;
  /** Where the focus goes when the surface closes with the focus inside; default: where it was before it opened. */
  returnFocus?: () => HTMLElement | null | undefined;
}

export interface Dismiss {
  /**
   * Call from the surface's `ref`. The surface counts as open from then
   * until its owner is cleaned up (the `<Show>` around it closes).
   * `onDismiss` replaces the one of the options while it is open.
   */
  surface(el: HTMLElement, onDismiss?: (reason: DismissReason) => void): void;
  /** Attach as a modal backdrop's `ref`: only a press on the backdrop itself is outside. */
  backdrop(el: HTMLElement): void;
}

const TABBABLE =
  "a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), " +
  '[tabindex]:not([tabindex="-1"])';

/** Keeps a Tab press inside `el`. */
function trapTab(el: HTMLElement, e: KeyboardEvent) {
  const all = [...el.querySelectorAll<HTMLElement>(TABBABLE)];
  if (all.length === 0) {
    e.preventDefault();
    return;
  }
  const first = all[0];
  const last = all[all.length - 1];
  const active = document.activeElement;
  if (e.shiftKey && (active === first || active === el)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

/**
 * Dismissal for one surface. Call it in a component that stays mounted while
 * the surface opens and closes, so that it knows the keys held before.
 */
export function createDismiss(opts: DismissOptions): Dismiss {
  const held = new Set<string>();
  let open: HTMLElement | null = null;
  let handler: ((reason: DismissReason) => void) | undefined;
  let backdropEl: HTMLElement | null = null;
  let armed = true;
  let openingKeys = new Set<string>();

  const keyOf = (e: KeyboardEvent) => e.code || e.key;
  const down = (e: KeyboardEvent) => {
    held.add(keyOf(e));
    if (!open) return;
    if (e.key === "Escape" && (opts.escapeAnywhere || open.contains(e.target as Node))) {
      e.preventDefault();
      e.stopPropagation();
      handler?.("escape");
    }
  };
  const up = (e: KeyboardEvent) => {
    held.delete(keyOf(e));
    // After the release's own default action (a Space activates on keyup).
    if (held.size === 0 && !armed) setTimeout(() => (armed = true), 0);
  };
  const blur = () => held.clear();
  // Whether the focus is inside the open surface; kept by events because the
  // surface may already be out of the page when its owner cleans up.
  let focusInside = false;
  const focusIn = (e: FocusEvent) => {
    focusInside = open !== null && open.contains(e.target as Node);
  };
  let outsideSeen = false;
  const press = (e: PointerEvent) => {
    if (!open) return;
    const target = e.target as Node;
    const outside = backdropEl
      ? target === backdropEl
      : !open.contains(target) && !(opts.ignore?.() ?? []).some((el) => el?.contains(target));
    if (!outside) return;
    outsideSeen = true;
    handler?.("outside");
  };

  document.addEventListener("keydown", down, true);
  document.addEventListener("keyup", up, true);
  document.addEventListener("pointerdown", press, true);
  document.addEventListener("focusin", focusIn, true);
  window.addEventListener("blur", blur);
  onCleanup(() => {
    document.removeEventListener("keydown", down, true);
    document.removeEventListener("keyup", up, true);
    document.removeEventListener("pointerdown", press, true);
    document.removeEventListener("focusin", focusIn, true);
    window.removeEventListener("blur", blur);
  });

  return {
    backdrop(el) {
      backdropEl = el;
    },
    surface(el, onDismiss) {
      open = el;
      handler = onDismiss ?? opts.onDismiss;
      outsideSeen = false;
      focusInside = false;
      armed = held.size === 0;
      openingKeys = new Set(held);
      const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;

      el.addEventListener(
        "keydown",
        (e) => {
          if (!armed && e.repeat && openingKeys.has(keyOf(e))) {
            e.preventDefault();
            e.stopPropagation();
            return;
          }
          if (!e.repeat) armed = true;
          if (opts.modal && e.key === "Tab") trapTab(el, e);
        },
        true,
      );
      el.addEventListener(
        "click",
        (e) => {
          if (e.detail === 0 && !armed) {
            e.preventDefault();
            e.stopPropagation();
          }
        },
        true,
      );
      if (opts.modal) {
        if (!el.hasAttribute("tabindex")) el.tabIndex = -1;
        // After the surface's own first focus (its field or default button).
        setTimeout(() => {
          if (open === el && !el.contains(document.activeElement)) el.focus();
        }, 0);
      }

      onCleanup(() => {
        if (open !== el) return;
        open = null;
        backdropEl = null;
        // A press outside puts the focus where it pressed; otherwise the focus
        // would fall to the page when the surface goes.
        if (outsideSeen || !(focusInside || el.contains(document.activeElement))) return;
        const to = opts.returnFocus?.() ?? before;
        if (to && to !== el && to.isConnected && to !== document.body) to.focus();
      });
    },
  };
}
