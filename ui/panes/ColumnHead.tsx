import { createSignal, For, Show } from "solid-js";
import { createDismiss } from "../dialogs/dismiss";
import type { ColumnStore } from "./columnStore";
import { COLUMNS, columnWidth, rowTemplate, visibleColumns, type ColumnId, type SortKey } from "./columns";

export interface MenuPosition {
  left: number;
  top: number;
}

/**
 * Where the column menu opens inside the list for a pointer at (x, y):
 * kept inside the list horizontally, just below the pointer, in the list's
 * scrolled coordinates.
 */
export function menuPosition(
  x: number,
  y: number,
  list: { left: number; top: number; width: number; scrollLeft: number; scrollTop: number },
): MenuPosition {
  const left = Math.max(4, Math.min(x - list.left, list.width - 190));
  return { left: left + list.scrollLeft, top: y - list.top + 4 + list.scrollTop };
}

/** The sticky head row: column labels that sort, resize handles and the column menu. */
export function ColumnHead(props: {
  columns: ColumnStore;
  list: () => HTMLElement | undefined;
  sort: SortKey;
  onSort(column: ColumnId): void;
}) {
  const [menu, setMenu] = createSignal<MenuPosition | null>(null);
  let menuEl: HTMLDivElement | undefined;
  let menuButton: HTMLButtonElement | undefined;

  const openAt = (x: number, y: number) => {
    const list = props.list();
    if (!list) return;
    const r = list.getBoundingClientRect();
    setMenu(
      menuPosition(x, y, {
        left: r.left,
        top: r.top,
        width: r.width,
        scrollLeft: list.scrollLeft,
        scrollTop: list.scrollTop,
      }),
    );
    queueMicrotask(() => menuEl?.querySelector<HTMLElement>("[role^=menuitem]:not([aria-disabled=true])")?.focus());
  };
  const close = () => setMenu(null);
  const dismiss = createDismiss({
    onDismiss: close,
    escapeAnywhere: true,
    ignore: () => [menuButton],
    returnFocus: () => menuButton,
  });

  const startResize = (id: ColumnId, e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const handle = e.currentTarget as HTMLElement;
    const startX = e.clientX;
    const startW = columnWidth(props.columns.settings(), id);
    handle.setPointerCapture?.(e.pointerId);
    handle.classList.add("active");
    document.documentElement.classList.add("resizing-col");
    // The column grows away from the flexible Name column on its left.
    const move = (ev: PointerEvent) => props.columns.setWidth(id, startW - (ev.clientX - startX));
    const end = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
      handle.classList.remove("active");
      document.documentElement.classList.remove("resizing-col");
      props.columns.commit();
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  };

  const onMenuKey = (e: KeyboardEvent) => {
    e.stopPropagation();
    const items = [...(menuEl?.querySelectorAll<HTMLElement>("[role^=menuitem]:not([aria-disabled=true])") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = items.length;
      items[(at + (e.key === "ArrowDown" ? 1 : n - 1)) % n]?.focus();
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      (document.activeElement as HTMLElement | null)?.click();
    }
  };

  return (
    <>
      <div
        class="row head-row"
        style={{ "grid-template-columns": rowTemplate(props.columns.settings()) }}
        title="Right-click to show or hide columns"
        onContextMenu={(e) => {
          e.preventDefault();
          openAt(e.clientX, e.clientY);
        }}
      >
        <For each={visibleColumns(props.columns.settings())}>
          {(col) => (
            <div
              class={`head-cell cell-${col.id}`}
              classList={{ num: col.id === "size", sorted: props.sort.column === col.id }}
              role="columnheader"
              aria-sort={props.sort.column !== col.id ? "none" : props.sort.descending ? "descending" : "ascending"}
              title={`Sort by ${col.label.toLowerCase()}`}
              onClick={(e) => {
                // The end of a resize drag is not a click on the label.
                if (!(e.target as HTMLElement).closest(".col-resize")) props.onSort(col.id);
              }}
            >
              <span class="cell-text">{col.label}</span>
              <Show when={props.sort.column === col.id}>
                <span class="sort-mark" aria-hidden="true">
                  {props.sort.descending ? "▼" : "▲"}
                </span>
              </Show>
              <Show when={col.id !== "name"}>
                <div
                  class="col-resize"
                  title="Drag to resize. Double-click to reset."
                  onPointerDown={(e) => startResize(col.id, e)}
                  onDblClick={() => props.columns.resetWidth(col.id)}
                />
              </Show>
            </div>
          )}
        </For>
        <button
          ref={menuButton}
          type="button"
          class="col-menu-btn"
          title="Show or hide columns"
          aria-label="Show or hide columns"
          aria-haspopup="menu"
          aria-expanded={menu() !== null}
          onClick={(e) => {
            if (menu()) return close();
            if (e.detail === 0) {
              // Opened from the keyboard: place it under the button.
              const r = e.currentTarget.getBoundingClientRect();
              openAt(r.left, r.bottom);
            } else openAt(e.clientX, e.clientY);
          }}
        >
          ⋮
        </button>
      </div>
      <Show when={menu()}>
        {(pos) => (
          <div
            ref={(el) => {
              menuEl = el;
              dismiss.surface(el);
            }}
            class="col-menu"
            role="menu"
            aria-label="Columns"
            style={{ left: `${pos().left}px`, top: `${pos().top}px` }}
            onKeyDown={onMenuKey}
            onContextMenu={(e) => e.preventDefault()}
          >
            <div class="menu-title" aria-hidden="true">
              Columns
            </div>
            <For each={COLUMNS}>
              {(col) => {
                const checked = () => !props.columns.settings().hidden.includes(col.id);
                const locked = col.id === "name";
                return (
                  <div
                    role="menuitemcheckbox"
                    tabIndex={-1}
                    class="menu-item"
                    classList={{ disabled: locked }}
                    aria-checked={locked || checked()}
                    aria-disabled={locked ? "true" : undefined}
                    onClick={() => !locked && props.columns.toggle(col.id)}
                  >
                    <span class="check" aria-hidden="true">
                      {locked || checked() ? "✓" : ""}
                    </span>
                    {col.label}
                  </div>
                );
              }}
            </For>
            <div class="menu-sep" role="separator" />
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              class="menu-action"
              onClick={() => {
                props.columns.reset();
                close();
              }}
            >
              Reset columns
            </button>
          </div>
        )}
      </Show>
    </>
  );
}
