// Spotify: a Connect device in the page where the engine can play protected media, and in any case
// a remote for the person's other Spotify devices through the Web API.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../../api';
import { startPoll } from '../../poll';
import { TransportIcon } from '../../ui/Transport';
import type { MediaControls } from '../types';
import {
  claimSignIn, clamp, fromItem, fromPlayerAnswer, isNoDevice, LOGIN_POLL_MS, LOGIN_POLLS, msText, NO_DEVICE_TEXT, NOTHING, playBody, PLAYER_NAME,
  playerErrorText, POSITION_TICK_MS, PREV_RESTART_MS, readTarget, REMOTE_REFRESH_MS, stillNewest, WEB_API, type NowPlaying,
} from './rules';
import { canPlayProtected, loadSdk, type SpotifyPlayer } from './sdk';
import './spotify.css';

export const UNAVAILABLE_TEXT = 'Spotify would not start a player here';

export interface SpotifyStatus extends NowPlaying {
  error: string;
  needsLogin: boolean;
}

export interface SpotifyTileProps {
  target?: string;
  onControls(c: MediaControls | null): void;
  onStatus(s: SpotifyStatus): void;
}

// One call to the Spotify Web API with a fresh token; 202 and 204 answer nothing.
export async function webApi(method: string, path: string, body?: unknown): Promise<any> {
  const token = String(await api.spotifyAccessToken());
  const r = await fetch(WEB_API + path, {
    method,
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (r.status === 202 || r.status === 204) return null;
  const text = await r.text();
  let json: any = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  if (!r.ok) throw (json?.error?.message as string) || 'HTTP ' + r.status;
  return json;
}

export function SpotifyTile({ target, onControls, onStatus }: SpotifyTileProps) {
  const [now, setNow] = useState<NowPlaying>(NOTHING);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [needsLogin, setNeedsLogin] = useState(false);
  const [loginText, setLoginText] = useState('');
  const [signingIn, setSigningIn] = useState(false);
  const [displayName, setDisplayName] = useState('');
  const [ready, setReady] = useState(false);
  const [started, setStarted] = useState(false);
  const [volume, setVolume] = useState(50);
  const player = useRef<SpotifyPlayer | null>(null);
  // This tile's sign-in while it waits (its claim), so that the tile's end cancels it.
  const waiting = useRef<number | null>(null);
  const device = useRef<string | null>(null);
  const nowRef = useRef(now);
  nowRef.current = now;
  const volRef = useRef(50);
  const remembered = useRef({ position: 0, at: 0 });
  const alive = useRef(true);
  const targetRef = useRef(readTarget(target));

  const refresh = async () => {
    try {
      const next = fromPlayerAnswer(await webApi('GET', '/me/player'));
      if (!alive.current) return;
      remembered.current = { position: next.position, at: Date.now() };
      setNow(next);
    } catch {
      /* the remote view keeps what it had */
    }
  };

  const localActive = () => !!player.current && !!device.current && !nowRef.current.elsewhere;

  const startPlayback = async (body?: unknown) => {
    const q = device.current && !nowRef.current.elsewhere ? '?device_id=' + encodeURIComponent(device.current) : '';
    try {
      await webApi('PUT', '/me/player/play' + q, body);
      setError('');
    } catch (e) {
      const t = errorText(e);
      if (isNoDevice(t)) setError(NO_DEVICE_TEXT);
    }
  };

  const playTarget = async (t: string) => {
    const q = device.current ? '?device_id=' + encodeURIComponent(device.current) : '';
    try {
      await webApi('PUT', '/me/player/play' + q, playBody(t));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const controls: MediaControls & { toggle(): void } = {
    play: () => {
      if (localActive()) void player.current!.resume().catch(() => {});
      else void startPlayback();
    },
    pause: () => {
      if (localActive()) void player.current!.pause().catch(() => {});
      else void webApi('PUT', '/me/player/pause').catch(() => {});
    },
    isPlaying: () => nowRef.current.playing,
    toggle: () => {
      if (localActive()) {
        void player.current!.getCurrentState().then((s) => {
          if (!s) return startPlayback();
          return s.paused ? player.current!.resume() : player.current!.pause();
        }).catch(() => {});
      } else if (nowRef.current.playing) void webApi('PUT', '/me/player/pause').catch(() => {});
      else void startPlayback();
    },
    seekBy: (s) => {
      const n = nowRef.current;
      const ms = clamp(n.position + s * 1000, 0, n.duration || 0);
      if (localActive()) void player.current!.seek(ms).catch(() => {});
      else void webApi('PUT', '/me/player/seek?position_ms=' + Math.round(ms)).catch(() => {});
    },
    volumeBy: (step) => {
      const v = clamp(volRef.current + step, 0, 100);
      volRef.current = v;
      setVolume(v);
      if (localActive()) void player.current!.setVolume(v / 100).catch(() => {});
      else void webApi('PUT', '/me/player/volume?volume_percent=' + Math.round(v)).catch(() => {});
    },
    next: () => {
      if (localActive()) void player.current!.nextTrack().catch(() => {});
      else void webApi('POST', '/me/player/next').catch(() => {});
    },
    prev: () => {
      if (nowRef.current.position > PREV_RESTART_MS) controls.seekBy(-nowRef.current.position / 1000);
      else if (localActive()) void player.current!.previousTrack().catch(() => {});
      else void webApi('POST', '/me/player/previous').catch(() => {});
    },
  };
  const ctl = useRef(controls);
  ctl.current = controls;

  useEffect(() => {
    alive.current = true;
    let gone = false;
    const register = () =>
      onControls({
        play: () => ctl.current.play(),
        pause: () => ctl.current.pause(),
        isPlaying: () => ctl.current.isPlaying!(),
        seekBy: (s) => ctl.current.seekBy(s),
        volumeBy: (v) => ctl.current.volumeBy(v),
        next: () => ctl.current.next!(),
        prev: () => ctl.current.prev!(),
      });
    (async () => {
      let st: { configured?: boolean; logged_in?: boolean; display_name?: string; premium?: boolean };
      try {
        st = (await api.spotifyStatus()) ?? {};
      } catch (e) {
        setError(errorText(e));
        return;
      }
      if (gone) return;
      if (!st.configured) {
        setNeedsLogin(true);
        setLoginText('no Spotify app is set up yet — Settings → Spotify');
        return;
      }
      if (!st.logged_in) {
        setNeedsLogin(true);
        setLoginText('not signed into Spotify');
        return;
      }
      setDisplayName(st.display_name ?? '');
      if (!st.premium) setNotice('Spotify Premium is needed to play here — this tile can still control your other devices');
      setStarted(true);
      if (!(await canPlayProtected())) {
        // No protected media here: the in-page player cannot start; the remote still works.
        if (gone) return;
        setNotice(UNAVAILABLE_TEXT + ' — this engine cannot play protected media, so this tile controls your other Spotify devices');
        register();
        void refresh();
        return;
      }
      let sdk;
      try {
        sdk = await loadSdk();
      } catch (e) {
        if (!gone) setError(errorText(e));
        register();
        void refresh();
        return;
      }
      if (gone) return;
      const p = new sdk.Player({
        name: PLAYER_NAME,
        volume: 0.5,
        getOAuthToken: (cb) => {
          api.spotifyAccessToken().then(
            (t: unknown) => cb(String(t)),
            (e: unknown) => alive.current && setError(errorText(e)),
          );
        },
      });
      player.current = p;
      p.addListener('ready', ({ device_id }: { device_id: string }) => {
        if (gone) return;
        device.current = device_id;
        setReady(true);
        register();
        void webApi('PUT', '/me/player', { device_ids: [device_id], play: false }).catch(() => {});
        if (targetRef.current) void playTarget(targetRef.current);
      });
      p.addListener('not_ready', () => {
        device.current = null;
        setReady(false);
      });
      p.addListener('player_state_changed', (s: any) => {
        if (gone) return;
        if (!s) return void refresh();
        const item = s.track_window?.current_track;
        remembered.current = { position: s.position ?? 0, at: Date.now() };
        setNow({ ...fromItem(item), playing: !s.paused, position: s.position ?? 0, duration: s.duration ?? 0, elsewhere: '' });
      });
      p.addListener('account_error', (e: any) => !gone && setError(playerErrorText('account', e?.message)));
      p.addListener('authentication_error', (e: any) => {
        if (gone) return;
        setError(playerErrorText('authentication', e?.message));
        setNeedsLogin(true);
      });
      p.addListener('initialization_error', (e: any) => !gone && setError(playerErrorText('initialization', e?.message)));
      p.addListener('playback_error', (e: any) => !gone && setError(playerErrorText('playback', e?.message)));
      const ok = await p.connect().catch(() => false);
      if (!ok && !gone) {
        setError(UNAVAILABLE_TEXT);
        register();
        void refresh();
      }
    })();
    return () => {
      gone = true;
      alive.current = false;
      // A sign-in this tile started and that still waits goes with the tile: its listener gives
      // the port back, and a late redirect finds nobody.
      const claim = waiting.current;
      waiting.current = null;
      if (claim !== null && stillNewest(claim)) api.spotifyLoginCancel().catch(() => {});
      onControls(null);
      player.current?.disconnect();
      player.current = null;
    };
  }, []);

  // A new target while the device is ready plays at once.
  useEffect(() => {
    const t = readTarget(target);
    if (t === targetRef.current) return;
    targetRef.current = t;
    if (t && ready) void playTarget(t);
  }, [target]);

  // While something plays elsewhere, read it again every two seconds; while it plays here, move
  // the shown position on from the remembered one.
  useEffect(() => {
    if (now.elsewhere) return startPoll(refresh, REMOTE_REFRESH_MS, { immediate: false });
    if (now.playing) {
      const t = setInterval(() => {
        const r = remembered.current;
        setNow((n) => ({ ...n, position: Math.min(n.duration || Infinity, r.position + (Date.now() - r.at)) }));
      }, POSITION_TICK_MS);
      return () => clearInterval(t);
    }
  }, [now.elsewhere, now.playing]);

  useEffect(() => {
    if (ready && !now.track) void refresh();
  }, [ready]);

  useEffect(() => {
    onStatus({ ...now, error: error || notice, needsLogin });
  }, [now.track, now.playing, Math.floor(now.position / 1000), now.elsewhere, error, notice, needsLogin]);

  const signIn = async () => {
    setSigningIn(true);
    setLoginText('');
    const claim = claimSignIn();
    try {
      await api.spotifyLoginStart();
      if (!alive.current) {
        // The tile went while the sign-in started: it goes too.
        if (stillNewest(claim)) api.spotifyLoginCancel().catch(() => {});
        return;
      }
      waiting.current = claim;
      for (let i = 0; i < LOGIN_POLLS; i++) {
        await new Promise((r) => setTimeout(r, LOGIN_POLL_MS));
        if (!alive.current) return;
        const r = await api.spotifyLoginPoll();
        if (r !== null && r !== undefined) {
          waiting.current = null;
          window.location.reload();
          return;
        }
      }
      if (stillNewest(claim)) api.spotifyLoginCancel().catch(() => {});
      setLoginText('that sign-in took too long');
    } catch (e) {
      if (alive.current) setLoginText(errorText(e));
    } finally {
      if (waiting.current === claim) waiting.current = null;
      if (alive.current) setSigningIn(false);
    }
  };

  if (needsLogin) {
    return (
      <div className="sp-tile sp-login">
        <div className="sp-login-text">{loginText || error || 'not signed into Spotify'}</div>
        <button disabled={signingIn} onClick={() => void signIn()}>
          Sign in to Spotify
        </button>
        <div className="muted small">Needs a Spotify app's Client ID in Settings → Spotify, and Premium to play here.</div>
      </div>
    );
  }

  const pct = now.duration ? (now.position / now.duration) * 100 : 0;
  return (
    <div className="sp-tile">
      <div className="sp-main">
        {now.art ? <img className="sp-art" src={now.art} alt="" /> : <div className="sp-art sp-mark">♫</div>}
        <div className="sp-text">
          <div className="sp-track">{now.track || (ready || started ? 'nothing playing' : 'connecting…')}</div>
          <div className="sp-artist muted">{now.artist || (displayName ? 'signed in as ' + displayName : '')}</div>
        </div>
      </div>
      <div className="sp-progress">
        <div className="sp-progress-fill" style={{ width: pct + '%' }} />
      </div>
      <div className="sp-times small muted">
        <span>{msText(now.position)}</span>
        <span>{msText(now.duration)}</span>
      </div>
      <div className="sp-buttons">
        <button className="ghost" title="Previous" aria-label="Previous" onClick={() => ctl.current.prev!()}>
          <TransportIcon glyph="prev" />
        </button>
        <button title={now.playing ? 'Pause' : 'Play'} aria-label={now.playing ? 'Pause' : 'Play'} onClick={() => ctl.current.toggle()}>
          <TransportIcon glyph={now.playing ? 'pause' : 'play'} />
        </button>
        <button className="ghost" title="Next" aria-label="Next" onClick={() => ctl.current.next!()}>
          <TransportIcon glyph="next" />
        </button>
        <button className="ghost" title="Quieter" aria-label="Quieter" onClick={() => ctl.current.volumeBy(-10)}>
          −
        </button>
        <span className="sp-volume">{volume}</span>
        <button className="ghost" title="Louder" aria-label="Louder" onClick={() => ctl.current.volumeBy(10)}>
          +
        </button>
      </div>
      {now.elsewhere ? <div className="sp-elsewhere small">{'playing on ' + now.elsewhere + ' — this tile is the remote'}</div> : null}
      {notice ? <div className="sp-notice small muted">{notice}</div> : null}
      {error ? <div className="sp-error small">{error}</div> : null}
    </div>
  );
}
