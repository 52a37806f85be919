import { createEffect, createMemo, createSignal, For, on } from "solid-js";
import { errorText } from "../client/errors";
import { timeText } from "../client/format";
import { copyText } from "./clipboard";
import { shownUnder, type LogFilter, type LogKind, type LogLine } from "./activityLog";
import { useApp } from "./appContext";

/** What the host's lines start with, as the server dialogue is usually read. */
const TAGS: Partial<Record<LogKind, string>> = {
  command: "Command:",
  reply: "Response:",
  status: "Status:",
  transfer: "Transfer:",
};

const FILTERS: readonly { value: LogFilter; label: string }[] = [
  { value: "errors", label: "Errors only" },
  { value: "normal", label: "Normal" },
  { value: "all", label: "Everything" },
];

/** One line as it is copied: time, tag and text. */
export function lineText(line: LogLine): string {
  const tag = TAGS[line.kind];
  return `${timeText(line.time)} ${tag ? `${tag} ` : ""}${line.text}`;
}

/**
 * The "Log" section: one line per report, newest at the bottom, kept in view;
 * coloured by kind, filtered, and copied as shown.
 */
export function LogView() {
  const app = useApp();
  const [filter, setFilter] = createSignal<LogFilter>("all");
  const shown = createMemo(() => app.log.lines().filter((l) => shownUnder(filter(), l.kind)));
  let list!: HTMLDivElement;
  createEffect(
    on(shown, () => {
      list.scrollTop = list.scrollHeight;
    }),
  );
  const copy = () =>
    void copyText(shown().map(lineText).join("\n")).catch((err) => app.log.append("error", `Copy: ${errorText(err)}`));
  return (
    <section class="panel log" aria-label="Log">
      <div class="section-head">
        <h2>Log</h2>
        <select
          class="log-filter"
          aria-label="Show"
          value={filter()}
          onChange={(e) => setFilter(e.currentTarget.value as LogFilter)}
        >
          <For each={FILTERS}>{(f) => <option value={f.value}>{f.label}</option>}</For>
        </select>
        <button type="button" class="log-copy" onClick={copy} title="Copy the lines shown">
          Copy
        </button>
      </div>
      <div class="log-lines selectable" ref={list} role="log">
        <For each={shown()}>
          {(line) => (
            <div class={`log-line log-${line.kind}`}>
              <span class="log-time">{timeText(line.time)}</span> {TAGS[line.kind] ? `${TAGS[line.kind]} ` : ""}
              {line.text}
            </div>
          )}
        </For>
      </div>
    </section>
  );
}
