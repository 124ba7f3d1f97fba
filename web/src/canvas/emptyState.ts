// What the canvas says when it shows no tiles. "No agents yet" is a fact about the assistant's
// state, so it is said only once that state was read; before that the canvas says it is reading,
// and a read that failed says why, with a way to ask again.
import { failureText } from '../ui/listRead';

export const NO_AGENTS = 'No agents yet — tell Velu what to build.';
export const WAKING = 'Waking Velu…';
export const READING = 'Loading…';
export const STATE_FAILED = 'Velu’s state could not be read: ';

export interface CanvasEmpty {
  text: string;
  retry: boolean;
}

export function canvasEmpty(starting: boolean, stateRead: boolean, failure: string | null): CanvasEmpty {
  if (stateRead) return { text: NO_AGENTS, retry: false };
  if (failure !== null) return { text: STATE_FAILED + failureText(failure), retry: true };
  return { text: starting ? WAKING : READING, retry: false };
}
