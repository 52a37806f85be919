import type { JSX } from "solid-js";
import type { Dismiss } from "./dismiss";

/**
 * A modal dialog box on its backdrop. `dismiss` (made with `modal: true` by
 * the component that owns the dialog) handles Escape, the backdrop, the
 * focus and the opening key press.
 */
export function Modal(props: {
  dismiss: Dismiss;
  /** Escape or a press on the backdrop; the dismissal's own handler when absent. */
  onDismiss?(): void;
  /** The box's classes, "dialog" among them. */
  class: string;
  backdropClass?: string;
  role?: "dialog" | "alertdialog";
  labelledBy: string;
  children: JSX.Element;
}) {
  return (
    <div class={props.backdropClass ?? "backdrop"} ref={(el) => props.dismiss.backdrop(el)}>
      <div
        class={props.class}
        role={props.role ?? "dialog"}
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        ref={(el) => props.dismiss.surface(el, props.onDismiss)}
      >
        {props.children}
      </div>
    </div>
  );
}
