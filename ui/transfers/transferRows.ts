// The panel's rows: one small store per job so a progress event re-renders
// only its own row, and a list of them, newest first.
import { createSignal, type Accessor } from "solid-js";
import { createStore, type SetStoreFunction } from "solid-js/store";
import { isRunning, type RowSink, type TransferRow } from "./tracker";

export interface TransferRows extends RowSink {
  /** Rows shown, newest first. */
  list: Accessor<readonly TransferRow[]>;
  /** Keeps only queued and running rows. */
  clearFinished(): void;
  /** Takes one finished row off the list. */
  remove(id: number): void;
}

export function createTransferRows(): TransferRows {
  const [list, setList] = createSignal<readonly TransferRow[]>([]);
  // Cleared rows stay known here: their jobs have ended, and a stray late
  // event must neither bring them back nor count as a new job.
  const byId = new Map<number, { row: TransferRow; set: SetStoreFunction<TransferRow> }>();
  return {
    list,
    get: (id) => byId.get(id)?.row,
    patch: (id, fields) => byId.get(id)?.set(fields),
    insertTop: (row) => {
      const [store, set] = createStore<TransferRow>({ ...row });
      byId.set(row.id, { row: store, set });
      setList((rows) => [store, ...rows]);
    },
    clearFinished: () => setList((rows) => rows.filter((r) => isRunning(r.state))),
    remove: (id) => setList((rows) => rows.filter((r) => r.id !== id || isRunning(r.state))),
  };
}
