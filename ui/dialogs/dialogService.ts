import { createSignal, type Accessor } from "solid-js";

export interface PromptRequest {
  kind: "prompt";
  title: string;
  value: string;
  ok: string;
  /** The part of the value selected at first (all of it when absent). */
  selection?: [number, number];
  answer(text: string | null): void;
}

export interface ConfirmRequest {
  kind: "confirm";
  title: string;
  body: string;
  ok: string;
  danger: boolean;
  /** The cancelling button's text; null shows the confirming button alone (a notice). */
  cancel?: string | null;
  answer(yes: boolean): void;
}

/**
 * What to do with one item whose name exists at the destination. "resume"
 * keeps the bytes of a shorter target and transfers only the rest.
 */
export type OverwriteAction = "overwrite" | "newer" | "resume" | "rename" | "skip";

export interface OverwriteAnswer {
  action: OverwriteAction;
  /** The new name, for "rename". */
  name: string;
  /** Whether the same choice answers the rest of the batch. */
  all: boolean;
}

export interface OverwriteRequest {
  kind: "overwrite";
  title: string;
  body: string;
  /** The item asked about, and how the two sides compare. */
  detail: string;
  /** A free name the Rename choice starts from. */
  proposed: string;
  /**
   * What Resume would do ("Continue the existing 1 MB of 4 MB"), when the
   * target is a shorter file that can be continued; absent or null hides it.
   */
  resume?: string | null;
  /** How many clashes of the batch come after this one (0 hides "Apply to all"). */
  remaining: number;
  /** Why a name cannot be used for Rename, or null when it can. */
  nameProblem(name: string): string | null;
  answer(choice: OverwriteAnswer | null): void;
}

export type DialogRequest = PromptRequest | ConfirmRequest | OverwriteRequest;

export interface DialogService {
  /** The request being shown, or null. */
  current: Accessor<DialogRequest | null>;
  /** Asks for a line of text; yields it trimmed, or null when cancelled or blank. */
  prompt(title: string, value?: string, ok?: string, selection?: [number, number]): Promise<string | null>;
  /** Asks a yes-or-no question; yields true only when confirmed. */
  confirm(title: string, body: string, ok?: string, danger?: boolean, cancel?: string | null): Promise<boolean>;
  /** Asks what to do with an item that exists at the destination; null when the batch is cancelled. */
  overwrite(req: Omit<OverwriteRequest, "kind" | "answer">): Promise<OverwriteAnswer | null>;
  /** Answers the shown overwrite question. */
  choose(choice: OverwriteAnswer): void;
  /** Answers the shown request as confirmed, with the prompt's text. */
  accept(text?: string): void;
  /** Answers the shown request as cancelled. */
  cancel(): void;
}

/** The trimmed prompt answer, or null when nothing but blanks was entered. */
export function promptAnswer(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

/**
 * One modal question at a time. A request made while another is shown takes
 * its place; the replaced request is answered as cancelled so that the flow
 * which asked it ends instead of waiting forever.
 */
export function createDialogService(): DialogService {
  const [current, setCurrent] = createSignal<DialogRequest | null>(null);

  const show = (req: DialogRequest) => {
    const replaced = current();
    setCurrent(req);
    if (replaced) cancelRequest(replaced);
  };
  // The request leaves the screen before its caller continues.
  const cancelRequest = (req: DialogRequest) => {
    if (req.kind === "prompt") req.answer(null);
    else if (req.kind === "overwrite") req.answer(null);
    else req.answer(false);
  };

  return {
    current,
    prompt: (title, value = "", ok = "OK", selection) =>
      new Promise((resolve) => show({ kind: "prompt", title, value, ok, selection, answer: resolve })),
    confirm: (title, body, ok = "OK", danger = false, cancel = "Cancel") =>
      new Promise((resolve) => show({ kind: "confirm", title, body, ok, danger, cancel, answer: resolve })),
    overwrite: (req) => new Promise((resolve) => show({ ...req, kind: "overwrite", answer: resolve })),
    choose(choice) {
      const req = current();
      if (req?.kind !== "overwrite") return;
      setCurrent(null);
      req.answer(choice);
    },
    accept(text = "") {
      const req = current();
      if (!req) return;
      if (req.kind === "overwrite") return;
      setCurrent(null);
      if (req.kind === "prompt") req.answer(promptAnswer(text));
      else req.answer(true);
    },
    cancel() {
      const req = current();
      if (!req) return;
      setCurrent(null);
      cancelRequest(req);
    },
  };
}
