import { createSignal, type Accessor } from "solid-js";
import { readStored, writeStored } from "../shell/storage";

/*
 * "Simultaneous transfers": how many connections a session's transfers may
 * use at once. Stored with the page's other settings and sent with every
 * connect, so a change applies from the next connect on.
 */

export const SIMULTANEOUS_KEY = "vintrel.simultaneousTransfers";
export const MIN_SIMULTANEOUS = 1;
export const MAX_SIMULTANEOUS = 10;
export const DEFAULT_SIMULTANEOUS = 2;

/** A stored value as a count; anything else is the default. */
export function parseSimultaneous(text: string | null): number {
  if (text === null || !/^\d+$/.test(text.trim())) return DEFAULT_SIMULTANEOUS;
  const n = Number(text.trim());
  return n >= MIN_SIMULTANEOUS && n <= MAX_SIMULTANEOUS ? n : DEFAULT_SIMULTANEOUS;
}

export interface SimultaneousSetting {
  /** The count in force; read at each connect. */
  value: Accessor<number>;
  /** Keeps a new count (out-of-range values become the default) and stores it. */
  set(n: number): void;
}

/** The setting as stored; the window makes one with its app context. */
export function createSimultaneousSetting(): SimultaneousSetting {
  const [value, setValue] = createSignal(parseSimultaneous(readStored(SIMULTANEOUS_KEY)));
  return {
    value,
    set(n) {
      const next = parseSimultaneous(String(n));
      setValue(next);
      writeStored(SIMULTANEOUS_KEY, String(next));
    },
  };
}
