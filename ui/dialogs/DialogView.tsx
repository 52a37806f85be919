import { createSignal, Match, Show, Switch } from "solid-js";
import { useApp } from "../shell/appContext";
import type { ConfirmRequest, OverwriteAction, OverwriteRequest, PromptRequest } from "./dialogService";
import { createDismiss } from "./dismiss";
import { Modal } from "./Modal";

/**
 * The dialog of the dialog service, above everything else. A prompt focuses
 * its field with the text selected; a confirmation focuses its button, so
 * Return answers at once. Escape inside the dialog or a press on the
 * backdrop cancels.
 */
export function DialogView() {
  const app = useApp();
  const svc = app.dialogs;
  const dismiss = createDismiss({ modal: true, onDismiss: () => svc.cancel() });

  return (
    <Show when={svc.current()} keyed>
      {(req) => (
        <Modal
          dismiss={dismiss}
          class="dialog"
          role={req.kind === "prompt" ? "dialog" : "alertdialog"}
          labelledBy="dialog-title"
        >
          <h2 id="dialog-title" class="dialog-title">
            {req.title}
          </h2>
          <Switch>
            <Match when={req.kind === "prompt"}>
              <PromptBody req={req as PromptRequest} />
            </Match>
            <Match when={req.kind === "confirm"}>
              <ConfirmBody req={req as ConfirmRequest} />
            </Match>
            <Match when={req.kind === "overwrite"}>
              <OverwriteBody req={req as OverwriteRequest} />
            </Match>
          </Switch>
        </Modal>
      )}
    </Show>
  );
}

function PromptBody(props: { req: PromptRequest }) {
  const app = useApp();
  let field!: HTMLInputElement;
  return (
    <form
      class="dialog-form"
      onSubmit={(e) => {
        e.preventDefault();
        app.dialogs.accept(field.value);
      }}
    >
      <input
        ref={(el) => {
          field = el;
          queueMicrotask(() => {
            el.focus();
            const range = props.req.selection;
            if (range) el.setSelectionRange(range[0], range[1]);
            else el.select();
          });
        }}
        class="field"
        type="text"
        value={props.req.value}
        aria-label={props.req.title}
        autocomplete="off"
        spellcheck={false}
      />
      <div class="dialog-buttons">
        <button type="button" onClick={() => app.dialogs.cancel()}>
          Cancel
        </button>
        <button type="submit" class="primary">
          {props.req.ok}
        </button>
      </div>
    </form>
  );
}

function ConfirmBody(props: { req: ConfirmRequest }) {
  const app = useApp();
  return (
    <>
      <p class="dialog-body">{props.req.body}</p>
      <div class="dialog-buttons">
        <Show when={props.req.cancel !== null}>
          <button type="button" onClick={() => app.dialogs.cancel()}>
            {props.req.cancel ?? "Cancel"}
          </button>
        </Show>
        <button
          type="button"
          class={props.req.danger ? "danger" : "primary"}
          ref={(el) => queueMicrotask(() => el.focus())}
          onClick={() => app.dialogs.accept()}
        >
          {props.req.ok}
        </button>
      </div>
    </>
  );
}

/**
 * What to do with one item that exists at the destination. Rename starts
 * from a free name; "Apply to all" answers the rest of the batch the same way,
 * except that Resume can only continue a shorter file: the others are
 * overwritten, as the hint beside it says.
 */
function OverwriteBody(props: { req: OverwriteRequest }) {
  const app = useApp();
  const [name, setName] = createSignal(props.req.proposed);
  const [all, setAll] = createSignal(false);
  const problem = () => props.req.nameProblem(name().trim());
  const choose = (action: OverwriteAction) => app.dialogs.choose({ action, name: name().trim(), all: all() });
  return (
    <>
      <p class="dialog-body">{props.req.body}</p>
      <p class="dialog-detail selectable">{props.req.detail}</p>
      <label class="dialog-field">
        <span>Rename to</span>
        <input
          class="field"
          type="text"
          value={name()}
          onInput={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && problem() === null) {
              e.preventDefault();
              choose("rename");
            }
          }}
          autocomplete="off"
          spellcheck={false}
        />
      </label>
      <Show when={problem()}>{(text) => <p class="dialog-problem">{text()}</p>}</Show>
      <Show when={props.req.resume}>{(hint) => <p class="dialog-body">Resume — {hint()}</p>}</Show>
      <Show when={props.req.remaining > 0}>
        <label class="dialog-check">
          <input type="checkbox" checked={all()} onChange={(e) => setAll(e.currentTarget.checked)} />
          Apply to all ({props.req.remaining} more)
        </label>
        <Show when={props.req.resume && all()}>
          <p class="dialog-body">
            With Resume, the rest are resumed where the existing file is shorter, and overwritten where not
          </p>
        </Show>
      </Show>
      <div class="dialog-buttons dialog-choices">
        <button type="button" onClick={() => app.dialogs.cancel()}>
          Cancel
        </button>
        <button type="button" onClick={() => choose("skip")}>
          Skip
        </button>
        <button type="button" disabled={problem() !== null} onClick={() => choose("rename")}>
          Rename
        </button>
        <button type="button" onClick={() => choose("newer")}>
          Overwrite if newer
        </button>
        <Show when={props.req.resume}>
          <button type="button" title={props.req.resume ?? ""} onClick={() => choose("resume")}>
            Resume
          </button>
        </Show>
        <button
          type="button"
          class="danger"
          ref={(el) => queueMicrotask(() => el.focus())}
          onClick={() => choose("overwrite")}
        >
          Overwrite
        </button>
      </div>
    </>
  );
}
