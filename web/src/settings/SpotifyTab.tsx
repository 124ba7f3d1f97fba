// Spotify: the person's own Spotify app (its client id) and the account signed in on this
// machine. Signing in waits for the browser round trip by polling.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { ErrorLine, useAlive } from './common';
import { claimSignIn, stillNewest } from '../tiles/spotify/rules';
import {
  SIGN_IN_TOO_LONG,
  SPOTIFY_DASHBOARD,
  SPOTIFY_MAX_POLLS,
  SPOTIFY_POLL_MS,
  SPOTIFY_REDIRECT,
  spotifyAccountChip,
  spotifyAccountText,
  type SpotifyStatus,
} from './rules';

export function SpotifyTab() {
  const alive = useAlive();
  const [status, setStatus] = useState<SpotifyStatus>({});
  const [clientId, setClientId] = useState('');
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const [waitingUrl, setWaitingUrl] = useState<string | null>(null);
  const poll = useRef<{ timer: ReturnType<typeof setTimeout> | null; running: boolean }>({ timer: null, running: false });
  // The sign-in this tab started: it cancels that one only, never a newer one a tile started.
  const claimed = useRef(0);

  const read = () =>
    api.spotifyStatus().then(
      (s: unknown) => alive.current && setStatus((s as SpotifyStatus) ?? {}),
      (e: unknown) => alive.current && setError(errorText(e)),
    );

  const stopPolling = () => {
    if (poll.current.timer) clearTimeout(poll.current.timer);
    poll.current.timer = null;
    poll.current.running = false;
  };

  useEffect(() => {
    void read();
    // Leaving the tab (or closing the dialog) ends a sign-in that is still waiting.
    return () => {
      if (poll.current.running) {
        stopPolling();
        if (stillNewest(claimed.current)) api.spotifyLoginCancel().catch(() => {});
      }
    };
  }, []);

  const act = async (run: () => Promise<string | void>) => {
    setError('');
    setNote('');
    try {
      const text = await run();
      if (alive.current && text) setNote(text);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
    if (alive.current) void read();
  };

  const saveClientId = () =>
    act(async () => {
      await api.spotifySetClientId(clientId.trim());
      if (alive.current) setClientId('');
      return 'Client ID saved.';
    });

  const signOut = () =>
    act(async () => {
      await api.spotifyLogout();
      return 'Signed out of Spotify on this machine.';
    });

  const signIn = async () => {
    setError('');
    setNote('');
    stopPolling();
    let url: string;
    // A tile's sign-in that waits is taken over by this one: the tile must not cancel it later.
    const claim = claimSignIn();
    claimed.current = claim;
    try {
      const r = (await api.spotifyLoginStart()) as { authorize_url?: string } | null;
      url = r?.authorize_url ?? '';
    } catch (e) {
      if (alive.current) setError(errorText(e));
      return;
    }
    if (!alive.current) {
      if (stillNewest(claim)) api.spotifyLoginCancel().catch(() => {});
      return;
    }
    setWaitingUrl(url);
    poll.current.running = true;
    let polls = 0;
    const finish = (text: string | null, failure: string | null) => {
      stopPolling();
      if (!alive.current) return;
      setWaitingUrl(null);
      if (text) setNote(text);
      if (failure) setError(failure);
      void read();
    };
    const tick = () => {
      poll.current.timer = null;
      if (!poll.current.running) return;
      api.spotifyLoginPoll().then(
        (name: unknown) => {
          if (!poll.current.running) return;
          polls++;
          if (typeof name === 'string' && name !== '') finish('Signed in as ' + name + '.', null);
          else if (polls >= SPOTIFY_MAX_POLLS) {
            if (stillNewest(claim)) api.spotifyLoginCancel().catch(() => {});
            finish(null, SIGN_IN_TOO_LONG);
          } else poll.current.timer = setTimeout(tick, SPOTIFY_POLL_MS);
        },
        (e: unknown) => {
          if (poll.current.running) finish(null, errorText(e));
        },
      );
    };
    poll.current.timer = setTimeout(tick, SPOTIFY_POLL_MS);
  };

  const redirect = status.redirect_uri || SPOTIFY_REDIRECT;
  return (
    <div className="set-tab set-spotify">
      <p className="muted small">
        A Spotify tile on the canvas is a real Spotify Connect device — it plays whole tracks, appears in the device list in your phone's
        Spotify app, and answers “play”, “pause”, “skip”, “rewind”, “volume up” and “volume down” out loud. Playing here needs Spotify
        Premium; that is Spotify's rule, not ours.
      </p>
      <div className="set-row">
        <div className="set-key-head">
          <b>Your Spotify app</b>
          <span className={'set-chip' + (status.configured ? ' on' : '')}>{status.configured ? 'Client ID set' : 'Not set'}</span>
        </div>
        <p className="muted small">
          Create an app in Spotify's developer dashboard (<span className="break-anywhere">{SPOTIFY_DASHBOARD}</span>), add this exact
          redirect address to it, and paste the app's Client ID here: <code className="break-anywhere">{redirect}</code>
        </p>
        <div className="set-key-edit">
          <input
            autoComplete="off"
            spellCheck={false}
            aria-label="Client ID"
            placeholder={status.configured ? 'Client ID saved — paste a new one to replace it' : "Paste the app's Client ID"}
            value={clientId}
            onChange={(e) => setClientId(e.target.value)}
          />
          <button disabled={!clientId.trim()} onClick={() => void saveClientId()}>
            Save
          </button>
        </div>
      </div>
      <div className="set-row">
        <div className="set-key-head">
          <b>Account</b>
          <span className={'set-chip' + (status.logged_in ? ' on' : '')}>{spotifyAccountChip(status)}</span>
        </div>
        <p className="muted small">{spotifyAccountText(status)}</p>
        {status.logged_in ? (
          <button onClick={() => void signOut()}>Sign out</button>
        ) : (
          <button disabled={!status.configured || waitingUrl !== null} onClick={() => void signIn()}>
            {status.configured ? 'Sign in to Spotify' : 'Add a Client ID first'}
          </button>
        )}
        {waitingUrl !== null ? (
          <p className="small">
            Waiting for the browser… if it did not open, paste this in: <code className="break-anywhere">{waitingUrl}</code>
          </p>
        ) : null}
      </div>
      {note ? <div className="small set-note">{note}</div> : null}
      <ErrorLine text={error} />
    </div>
  );
}
