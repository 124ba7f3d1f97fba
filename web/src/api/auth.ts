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
