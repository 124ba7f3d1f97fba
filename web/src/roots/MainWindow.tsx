import { Suspense, lazy, useCallback, useEffect, useRef, useState } from 'react';
import { AUTH_LOST_EVENT, api } from '../api';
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

// The main window: "Loading…" until the back end says whether a token is stored, then the sign-in
// view or the signed-in shell. Every lost sign-in, sign-in and sign-out reads the state again.
export function MainWindow() {
  const [state, setState] = useState<AppState | null>(null);
  const alive = useRef(true);

  useState(() => applyStartTheme());

  const reload = useCallback(() => {
    api.getState().then(
      (s: AppState) => {
        if (alive.current) setState(s);
      },
      () => {
        /* a failed read keeps what is shown */
      },
    );
  }, []);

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

  if (!state) return <div className="center-page muted">Loading…</div>;
  if (state.has_token)
    return (
      <Suspense fallback={<div className="center-page muted">Loading…</div>}>
        <CanvasShell onLogout={reload} />
      </Suspense>
    );
  return <SignInView baseUrl={state.base_url} onLoggedIn={reload} />;
}
