import { useCallback, useEffect, useRef, useState } from 'react';
import { AUTH_LOST_EVENT, api } from '../api';
import { installButtonSounds } from '../sound';
import { applyStartTheme } from '../theme/themes';
import { CanvasShell } from '../views/CanvasShell';
import { SignInView } from '../views/SignInView';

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
    const removeSounds = installButtonSounds();
    return () => {
      alive.current = false;
      window.removeEventListener(AUTH_LOST_EVENT, onLost);
      removeSounds();
    };
  }, [reload]);

  if (!state) return <div className="center-page muted">Loading…</div>;
  if (state.has_token) return <CanvasShell onLogout={reload} />;
  return <SignInView baseUrl={state.base_url} onLoggedIn={reload} />;
}
