// Lost sign-in: a failed call whose text says the platform no longer accepts this account.

export const AUTH_LOST_EVENT = 'qv-auth-lost';

const HTTP_STATUS = /\bHTTP (?:401|403)\b/i;
const PHRASES = /not authenticated|unauthorized/i;

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

export function isAuthLost(e: unknown): boolean {
  const text = errorText(e);
  return HTTP_STATUS.test(text) || PHRASES.test(text);
}

export function raiseAuthLost(): void {
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
    window.dispatchEvent(new Event(AUTH_LOST_EVENT));
  }
}

// A platform answer that refuses what was sent (a 4xx other than a lost sign-in, a time limit or a
// rate limit): sending the same again gets the same answer, so it is said, not retried.
const REFUSED = /\bHTTP (4\d\d)\b/;
const NOT_REFUSALS = new Set(['401', '403', '408', '425', '429']);

export function isRefusal(e: unknown): boolean {
  const m = REFUSED.exec(errorText(e));
  return !!m && !NOT_REFUSALS.has(m[1]);
}
