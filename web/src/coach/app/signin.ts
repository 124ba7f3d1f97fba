// Sign-in through the coach site's Discord sign-in: a popup at the site's login page with a code
// from the server, finished by the site's message or by claiming the code.
import type { ServerAnswer } from '../tools/server';

export const POPUP_NAME = 'klyme-signin';
export const POPUP_FEATURES = 'width=520,height=760';
export const CLAIM_POLL_MS = 2_000;
export const SIGNIN_LIMIT_MS = 5 * 60_000;

export const BLOCKED_STATUS = 'Your browser blocked the sign-in window — ';
export const WAITING_STATUS = 'Finish signing in with Discord in the window that opened…';
export const BLOCKED_FAILURE = 'Your browser blocked the sign-in window. Allow popups for this page and try again.';
export const NOT_FINISHED = 'Sign-in was not finished — press Sign in to try again.';
export const EXPIRED = 'That sign-in expired — try again.';
export const REFUSED_SIGNIN = 'Discord did not complete the sign-in.';

export interface SignedInFields {
  discordId: string;
  username?: string;
  displayName?: string;
  avatar?: string | null;
}

export interface SignInDeps {
  // The anonymous request to the coach server (no identity yet).
  post(path: string): Promise<ServerAnswer>;
  get(path: string): Promise<ServerAnswer>;
  open(url: string, name: string, features: string): { location: { href: string }; close(): void; closed?: boolean } | null;
  site: string;
  pageOrigin: string;
  onStatus(text: string, link?: string): void;
  addMessageListener(f: (e: { origin: string; data: any }) => void): () => void;
}

export function loginUrl(site: string, code: string, origin: string): string {
  const q = new URLSearchParams({ tile: code, origin });
  return `${site}/pages/login.html?${q.toString()}`;
}

// Resolves with the account fields, or rejects with the text to show.
export async function signIn(d: SignInDeps): Promise<SignedInFields> {
  const popup = d.open('about:blank', POPUP_NAME, POPUP_FEATURES);
  const got = await d.post('/api/auth/tile/code');
  const code = typeof got.data?.code === 'string' ? got.data.code : '';
  if (!got.ok || !code) {
    popup?.close();
    throw new Error(typeof got.data?.error === 'string' ? got.data.error : `The Klyme server answered ${got.status}.`);
  }
  const url = loginUrl(d.site, code, d.pageOrigin);
  if (popup) {
    popup.location.href = url;
    d.onStatus(WAITING_STATUS);
  } else {
    d.onStatus(BLOCKED_STATUS, url);
  }
  const siteOrigin = (() => {
    try {
      return new URL(d.site).origin;
    } catch {
      return '';
    }
  })();
  return new Promise<SignedInFields>((resolve, reject) => {
    let done = false;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const finish = (f: () => void) => {
      if (done) return;
      done = true;
      off();
      timers.forEach((t) => clearTimeout(t));
      popup?.close();
      f();
    };
    const off = d.addMessageListener((e) => {
      if (e.origin !== siteOrigin || e.data?.type !== 'klyme-auth') return;
      const m = e.data;
      if (m.ok && typeof m.discordId === 'string' && m.discordId) finish(() => resolve(m));
      else finish(() => reject(new Error(typeof m.error === 'string' && m.error ? m.error : REFUSED_SIGNIN)));
    });
    const poll = async () => {
      if (done) return;
      const a = await d.get('/api/auth/tile/claim?code=' + encodeURIComponent(code));
      if (done) return;
      if (a.status === 200 && typeof a.data?.discordId === 'string' && a.data.discordId) return finish(() => resolve(a.data));
      if (a.status === 404) return finish(() => reject(new Error(EXPIRED)));
      timers.push(setTimeout(poll, CLAIM_POLL_MS));
    };
    timers.push(setTimeout(poll, CLAIM_POLL_MS));
    timers.push(setTimeout(() => finish(() => reject(new Error(popup ? NOT_FINISHED : BLOCKED_FAILURE))), SIGNIN_LIMIT_MS));
  });
}
