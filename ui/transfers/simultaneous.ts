import { createSignal } from "solid-js";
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

const [simultaneous, setSimultaneousSignal] = createSignal(parseSimultaneous(readStored(SIMULTANEOUS_KEY)));

/** The count in force; read at each connect. */
export { simultaneous };

export function setSimultaneous(n: number): void {
  const value = parseSimultaneous(String(n));
  setSimultaneousSignal(value);
  writeStored(SIMULTANEOUS_KEY, String(value));
}
