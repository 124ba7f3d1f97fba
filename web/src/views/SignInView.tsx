import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';

export const POLL_MS = 2000;
export const GIVE_UP_MS = 315000;
// The platform the back end talks to when no other server was chosen (its built-in setting): the
// server field shows it as the example, whatever server is stored now.
export const DEFAULT_SERVER = 'https://platform.quorvane.app';

// Device-code sign-in through the platform, with an optional other server.
export function SignInView({ baseUrl, onLoggedIn }: { baseUrl: string; onLoggedIn: () => void }) {
  const [server, setServer] = useState(baseUrl);
  const [showServer, setShowServer] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [verifyUrl, setVerifyUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const gone = useRef(false);
  // Asked for, the field takes the keys with its text selected, so what is typed replaces it.
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (showServer) {
      field.current?.focus();
      field.current?.select();
    }
  }, [showServer]);

  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
      api.googleLoginCancel().catch(() => {});
    };
  }, []);

  const signIn = async () => {
    setWaiting(true);
    setError(null);
    setVerifyUrl(null);
    try {
      await api.setBaseUrl(server);
      const start = await api.googleLoginStart();
      if (gone.current) return;
      setVerifyUrl(start?.verification_url ?? null);
      const deadline = Date.now() + GIVE_UP_MS;
      for (;;) {
        await new Promise((r) => setTimeout(r, POLL_MS));
        if (gone.current) return;
        const ok = await api.googleLoginPoll();
        if (ok !== null && ok !== false) {
          onLoggedIn();
          break;
        }
        if (Date.now() > deadline) throw new Error('that sign-in took too long — try again');
      }
    } catch (e) {
      if (!gone.current) setError(errorText(e));
    } finally {
      if (!gone.current) setWaiting(false);
    }
  };

  return (
    <div className="center-page">
      <div className="card login">
        <h1>Quorvane</h1>
        <p className="muted">
          {waiting
            ? 'Finish signing in with Google in your browser, then come back here.'
            : 'Sign in with the Google account this system belongs to.'}
        </p>
        {showServer ? (
          <label className="field">
            <span>Server URL</span>
            <input
              ref={field}
              value={server}
              placeholder={DEFAULT_SERVER}
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              disabled={waiting}
              onChange={(e) => setServer(e.target.value)}
            />
          </label>
        ) : (
          <a className="hint-link" href="#" onClick={(e) => (e.preventDefault(), setShowServer(true))}>
            Use a different server…
          </a>
        )}
        <button className="primary" disabled={waiting} onClick={signIn}>
          {waiting ? 'Waiting for Google…' : 'Sign in with Google'}
        </button>
        {verifyUrl && (
          <p className="muted">
            If your browser didn’t open, go to: <code className="break-anywhere">{verifyUrl}</code>
          </p>
        )}
        {error && <div className="error-box">{error}</div>}
      </div>
    </div>
  );
}
