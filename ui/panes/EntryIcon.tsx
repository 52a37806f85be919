import type { EntryKind } from "../client/types";

/** 14 px kind icon before an entry's name; "up" is the folder of the ".." row. */
export function EntryIcon(props: { kind: EntryKind | "up" }) {
  return (
    <svg class="entry-icon" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
      {props.kind === "dir" || props.kind === "up" ? (
        <path
          class="folder"
          d="M1 3.2C1 2.5 1.5 2 2.2 2h3.3l1.4 1.5h4.9c.7 0 1.2.5 1.2 1.2v6.1c0 .7-.5 1.2-1.2 1.2H2.2C1.5 12 1 11.5 1 10.8z"
        />
      ) : (
        <>
          <path class="page" d="M3 1.5h5l3 3v8H3z M8 1.5v3h3" fill="none" />
          {props.kind === "link" && <path class="page" d="M5.5 10.5l3-3M6.2 7.5h2.3v2.3" fill="none" />}
        </>
      )}
    </svg>
  );
}
