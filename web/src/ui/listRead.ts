// A list read from the platform, as a screen shows it: "reading" until a first answer, the list
// (which may be empty) once one came, a failure with the reason otherwise. An empty state is drawn
// only for a list that was read and is empty: a list that could not be read never looks empty.
//
// Reads are numbered as they start. A late answer is not dropped: a list that arrives after a
// newer read failed is still shown (and clears that failure), and only an answer older than the
// list on screen is ignored.

export interface ListRead<T> {
  items: T[] | null;
  error: string | null;
  // The newest read whose answer is on screen, and the newest that failed.
  shownSeq: number;
  failedSeq: number;
  pending: number;
}

export const NOT_IN_TIME = 'The platform did not answer in time.';

export function initialRead<T>(): ListRead<T> {
  return { items: null, error: null, shownSeq: 0, failedSeq: 0, pending: 0 };
}

export function readStarted<T>(s: ListRead<T>): ListRead<T> {
  return { ...s, pending: s.pending + 1 };
}

export function readAnswered<T>(s: ListRead<T>, seq: number, items: T[]): ListRead<T> {
  const pending = Math.max(0, s.pending - 1);
  if (seq < s.shownSeq) return { ...s, pending };
  return { ...s, items, shownSeq: seq, error: seq >= s.failedSeq || s.items === null ? null : s.error, pending };
}

export function readFailed<T>(s: ListRead<T>, seq: number, error: string): ListRead<T> {
  const pending = Math.max(0, s.pending - 1);
  if (seq < s.shownSeq) return { ...s, pending };
  return { ...s, error: failureText(error), failedSeq: Math.max(s.failedSeq, seq), pending };
}

const TIMED_OUT = /timed? ?out|timeout|deadline|did not answer|operation too slow|error sending request|\bHTTP 504\b/i;

// What a failed read says: the platform's silence in words, any other error as it came.
export function failureText(error: string): string {
  const e = error.trim();
  if (!e) return NOT_IN_TIME;
  return TIMED_OUT.test(e) ? NOT_IN_TIME + ' (' + e + ')' : e;
}

export type ListView = 'reading' | 'failed' | 'empty' | 'list';

// What the screen draws. A failure with an earlier list still keeps that list on screen beside it.
export function listView<T>(s: ListRead<T>): ListView {
  if (s.error && (s.items === null || s.items.length === 0)) return 'failed';
  if (s.items === null) return 'reading';
  return s.items.length ? 'list' : 'empty';
}
