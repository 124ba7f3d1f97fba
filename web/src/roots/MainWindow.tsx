import { Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react';
import { AUTH_LOST_EVENT, api, errorText, isAuthLost } from '../api';
import { pageAccount } from '../account';
import { accountOf, clearAccount, currentAccount, formerAccountOf, setAccount } from '../storage';
import { applyStartTheme } from '../theme/themes';
import { SignInView } from '../views/SignInView';

// The signed-in shell and the button sounds are parts of their own: the window's first frame
// ("Loading…", then the sign-in card) needs neither, so neither is fetched nor run before it.
// The canvas the shell shows is fetched beside the shell rather than after it.
const loadShell = () => {
  void import('../canvas/InfiniteCanvas');
  return import('../views/CanvasShell');
};
const CanvasShell = lazy(() => loadShell().then((m) => ({ default: m.CanvasShell })));

interface AppState {
  base_url: string;
  has_token: boolean;
}

export const AWAIT_STATE = 'Asking the platform whether this machine is still signed in…';
export const AWAIT_ACCOUNT = 'Asking the platform who is signed in…';
export const ACCOUNT_FAILED = 'The platform did not say who is signed in: ';
export const ACCOUNT_RETRY_MS = 5_000;

// The account a stored account record stands for, when it belongs to this platform address.
function knownAccount(baseUrl: string): string | null {
  const a = currentAccount();
  return a && a.startsWith(baseUrl.trim().replace(/\/+$/, '') + ' ') ? a : null;
}

// The main window: a word of what is awaited until the back end says whether a token is stored,
// then the sign-in view or the signed-in shell. Every lost sign-in, sign-in and sign-out reads the
// state again. What the pages keep belongs to the signed-in account (see storage.ts), so the shell
// is drawn once the account is known: at once when this machine's record names it, otherwise
// once the platform has said whose the token is.
export function MainWindow() {
  const [state, setState] = useState<AppState | null>(null);
  const [account, setShown] = useState<string | null>(null);
  const [accountError, setAccountError] = useState<string | null>(null);
  const alive = useRef(true);

  useState(() => applyStartTheme());

  const reload = useCallback(() => {
    api.getState().then(
      (s: AppState) => {
        if (!alive.current) return;
        setState(s);
        if (!s.has_token) {
          // Nobody is signed in: nothing of the last account is read or sent from here on.
          clearAccount();
          setShown(null);
        } else setShown(knownAccount(s.base_url));
      },
      () => {
        /* a failed read keeps what is shown */
      },
    );
  }, []);

  // Whose the stored token is. A different answer than this machine's record (the token was
  // changed elsewhere) redraws the shell for the account that answered.
  const hasToken = !!state?.has_token;
  const baseUrl = state?.base_url ?? '';
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    if (!hasToken) return;
    let live = true;
    let retry: ReturnType<typeof setTimeout> | undefined;
    api.me().then(
      (me: unknown) => {
        if (!live) return;
        const a = accountOf(baseUrl, me);
        setAccount(a, formerAccountOf(baseUrl, me));
        setAccountError(null);
        // A page loaded under another account (or none) starts afresh for this one (account.ts):
        // nothing it holds is drawn for the account that answered.
        if (currentAccount() === a && a !== pageAccount()) return;
        setShown((was) => {
          if (was !== a) applyStartTheme();
          return a;
        });
      },
      (e: unknown) => {
        if (!live || isAuthLost(e)) return;
        setAccountError(errorText(e));
        retry = setTimeout(() => setAsked((n) => n + 1), ACCOUNT_RETRY_MS);
      },
    );
    return () => {
      live = false;
      clearTimeout(retry);
    };
  }, [hasToken, baseUrl, asked]);

  useEffect(() => {
    alive.current = true;
    reload();
    const onLost = () => reload();
    window.addEventListener(AUTH_LOST_EVENT, onLost);
    // The sounds come once the first frame is painted.
    let live = true;
    let removeSounds: (() => void) | null = null;
    const frame = requestAnimationFrame(() =>
      setTimeout(() => {
        void import('../sound').then((m) => {
          if (live) removeSounds = m.installButtonSounds();
        });
      }, 0),
    );
    return () => {
      live = false;
      alive.current = false;
      cancelAnimationFrame(frame);
      window.removeEventListener(AUTH_LOST_EVENT, onLost);
      removeSounds?.();
    };
  }, [reload]);

  if (!state) return <div className="center-page muted" role="status">{AWAIT_STATE}</div>;
  if (state.has_token && !account)
    return (
      <div className="center-page muted" role="status">
        <div>{AWAIT_ACCOUNT}</div>
        {accountError ? (
          <div>
            {ACCOUNT_FAILED + accountError}{' '}
            <button type="button" onClick={() => setAsked((n) => n + 1)}>
              Try again
            </button>
          </div>
        ) : null}
      </div>
    );
  if (state.has_token)
    return (
      <Suspense fallback={<div className="center-page muted" role="status">Loading the canvas…</div>}>
        <CanvasShell key={account!} onLogout={reload} />
      </Suspense>
    );
  return <SignInView baseUrl={state.base_url} onLoggedIn={reload} />;
}
