// A real web page on the canvas: the back end lays a native web view over this tile's hole and
// keeps it there as the canvas moves; the bar drives its history, address and sound.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../../api';
import { listen } from '../../framework/event';
import { startPoll } from '../../poll';
import type { MediaControls } from '../types';
import {
  BAR_TEXT,
  LOADING_WATCHDOG_MS,
  MEDIA_PROBE_MS,
  NARROW_BAR_PX,
  OBSTACLE_CACHE_MS,
  boundsArgs,
  cutObstacles,
  holeIsShowable,
  holeText,
  readVideoAnswer,
  sameBounds,
  tileIntent,
  type BrowserStatus,
  type Rect,
  type TileIntent,
} from './rules';
import './browser.css';

export interface BrowserTileProps {
  id: string;
  url: string;
  active: boolean;
  stage: boolean;
  muted: boolean;
  onStatus(s: BrowserStatus): void;
  onControls(c: MediaControls | null): void;
  onIntent(i: TileIntent): void;
}

// Native views alive on this page (projection surfaces count them).
let liveViews = 0;
export function liveBrowserViews(): number {
  return liveViews;
}

// What lies over tiles: modal backdrops and the open chat drawer's body.
const OBSTACLES = '.modal-backdrop, .dialog-backdrop, .chat-drawer.open .drawer-panel';

function rectOf(el: Element): Rect {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export function BrowserTile(p: BrowserTileProps) {
  const hole = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const [generation, setGeneration] = useState(0);
  const [openUrl, setOpenUrl] = useState(p.url);
  const [current, setCurrent] = useState(p.url);
  const [address, setAddress] = useState(p.url);
  const typing = useRef(false);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [live, setLive] = useState(false);
  const [muted, setMuted] = useState(p.muted);
  const [narrow, setNarrow] = useState(false);
  const props = useRef(p);
  props.current = p;
  const currentRef = useRef(current);
  currentRef.current = current;

  // Opening, once per generation; going away closes the view.
  useEffect(() => {
    let alive = true;
    let counted = false;
    const offs: (() => void)[] = [];
    setLive(false);
    setLoading(true);
    setError(null);
    (async () => {
      try {
        offs.push(
          await listen<{ id: string; url: string; loading: boolean }>('browser:nav', (e) => {
            if (!alive || e.payload?.id !== p.id) return;
            const url = String(e.payload.url ?? '');
            setCurrent(url);
            if (!typing.current) setAddress(url);
            setLoading(e.payload.loading === true);
            if (e.payload.loading !== true) setError(null);
          }),
        );
        offs.push(
          await listen('browser:tile-intent', (e) => {
            const payload = e.payload as { id?: unknown } | null;
            if (!alive || payload?.id !== p.id) return;
            const intent = tileIntent(payload);
            if (intent) props.current.onIntent(intent);
          }),
        );
      } catch (e) {
        if (alive) setError(errorText(e));
      }
      if (!alive) return;
      const r = hole.current ? rectOf(hole.current) : null;
      const place = r && r.width > 0 && r.height > 0 ? r : { x: 0, y: 0, width: 1, height: 1 };
      try {
        const url = String(await api.browserOpen(p.id, openUrl, place.x, place.y, place.width, place.height));
        if (!alive) return;
        setCurrent(url);
        if (!typing.current) setAddress(url);
        liveViews += 1;
        counted = true;
        setLive(true);
      } catch (e) {
        if (!alive) return;
        setError(errorText(e));
        setLoading(false);
      }
    })();
    return () => {
      alive = false;
      for (const off of offs) off();
      if (counted) liveViews -= 1;
      setLive(false);
      api.browserClose(p.id).catch(() => {});
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [generation, p.id]);

  // A new address from the canvas: reopen before the view is live, navigate once it is.
  const lastInput = useRef(p.url);
  useEffect(() => {
    if (p.url === lastInput.current) return;
    lastInput.current = p.url;
    if (!live) {
      setOpenUrl(p.url);
      setGeneration((g) => g + 1);
    } else if (p.url !== currentRef.current) {
      setLoading(true);
      api.browserNavigate(p.id, p.url).then(
        (u: unknown) => setCurrent(String(u)),
        (e: unknown) => {
          setError(errorText(e));
          setLoading(false);
        },
      );
    }
  }, [p.url, p.id, live]);

  // The spinner stops after a while even when the page never says it finished.
  useEffect(() => {
    if (!loading) return;
    const t = setTimeout(() => setLoading(false), LOADING_WATCHDOG_MS);
    return () => clearTimeout(t);
  }, [loading, current]);

  // Sound: the canvas's switch, and what the view says it did.
  useEffect(() => setMuted(p.muted), [p.muted]);
  useEffect(() => {
    if (!live) return;
    let alive = true;
    api.browserMute(p.id, muted).then(
      (m: unknown) => alive && typeof m === 'boolean' && m !== muted && setMuted(m),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [muted, live, p.id]);

  useEffect(() => props.current.onStatus({ url: current, loading, error, muted }), [current, loading, error, muted]);

  // A film in the page: offer the canvas its controls while there is one.
  useEffect(() => {
    if (!live) return;
    let alive = true;
    let last = { found: false, playing: false, was: false };
    const video = (action: string, value?: number) =>
      api.browserVideo(p.id, action, value).then((t: unknown) => {
        const a = readVideoAnswer(t);
        if (alive && a.found) last = a;
        return a;
      });
    const controls: MediaControls = {
      play: () => void video('play').catch(() => {}),
      pause: () => void video('pause').catch(() => {}),
      seekBy: (s) => void video('seek', s).catch(() => {}),
      volumeBy: (s) => void video('volume', s).catch(() => {}),
      fillOwn: (on) => void video(on ? 'fullscreen' : 'unfullscreen').catch(() => {}),
      isPlaying: () => last.playing,
      pauseIfPlaying: () => {
        const was = last.playing;
        void video('pause').catch(() => {});
        return was;
      },
    };
    let registered = false;
    const probe = () =>
      video('probe').then(
        (a) => {
          if (!alive) return;
          if (a.found && !registered) props.current.onControls(controls);
          if (!a.found && registered) props.current.onControls(null);
          registered = a.found;
        },
        () => {
          if (alive && registered) props.current.onControls(null);
          registered = false;
        },
      );
    const stopProbe = startPoll(probe, MEDIA_PROBE_MS);
    return () => {
      alive = false;
      stopProbe();
      if (registered) props.current.onControls(null);
    };
  }, [live, p.id]);

  // Keeping the native view on the hole, every frame.
  useEffect(() => {
    if (!live) return;
    let frame = 0;
    let sent: ReturnType<typeof boundsArgs> | null = null;
    let cache: { at: number; list: Rect[] } = { at: -Infinity, list: [] };
    const obstacles = (now: number) => {
      if (now - cache.at > OBSTACLE_CACHE_MS) cache = { at: now, list: Array.from(document.querySelectorAll(OBSTACLES)).map(rectOf) };
      return cache.list;
    };
    const step = (now: number) => {
      frame = requestAnimationFrame(step);
      const el = hole.current;
      if (!el) return;
      const r = rectOf(el);
      let args = boundsArgs(r, false);
      if (holeIsShowable(r, document.visibilityState !== 'hidden', { width: window.innerWidth, height: window.innerHeight })) {
        const cut = cutObstacles(r, obstacles(now));
        args = boundsArgs(cut.rect, cut.visible);
      }
      if (sameBounds(sent, args)) return;
      sent = args;
      api.browserBounds(p.id, args.x, args.y, args.width, args.height, args.visible).catch(() => {});
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [live, p.id]);

  useEffect(() => {
    if (p.active && live) api.browserFocus(p.id).catch(() => {});
  }, [p.active, live, p.id]);

  // The bar's width decides what fits in it.
  useEffect(() => {
    const el = bar.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setNarrow(el.getBoundingClientRect().width < NARROW_BAR_PX));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const go = () => {
    const text = address;
    typing.current = false;
    if (!live) {
      setOpenUrl(text);
      setGeneration((g) => g + 1);
      return;
    }
    setLoading(true);
    api.browserNavigate(p.id, text).then(
      (u: unknown) => {
        setCurrent(String(u));
        setAddress(String(u));
      },
      (e: unknown) => {
        setError(errorText(e));
        setLoading(false);
      },
    );
  };
  const history = (delta: number) => {
    if (live) api.browserHistory(p.id, delta).catch((e: unknown) => setError(errorText(e)));
  };

  return (
    <div className="browser-tile">
      <div className="browser-bar" ref={bar}>
        <button type="button" title={BAR_TEXT.back} aria-label={BAR_TEXT.back} onClick={() => history(-1)}>
          ◀
        </button>
        <button type="button" title={BAR_TEXT.forward} aria-label={BAR_TEXT.forward} onClick={() => history(1)}>
          ▶
        </button>
        <button type="button" title={BAR_TEXT.reload} aria-label={BAR_TEXT.reload} onClick={() => history(0)}>
          ⟳
        </button>
        {p.stage && !narrow ? (
          <input
            className="browser-address"
            aria-label={BAR_TEXT.address}
            placeholder={BAR_TEXT.placeholder}
            spellCheck={false}
            value={address}
            onChange={(e) => {
              typing.current = true;
              setAddress(e.target.value);
            }}
            onBlur={() => {
              typing.current = false;
              setAddress(currentRef.current);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') go();
            }}
          />
        ) : (
          <span className="browser-spacer" />
        )}
        {!narrow ? (
          <button
            type="button"
            className="browser-mute"
            title={muted ? BAR_TEXT.muted : BAR_TEXT.unmuted}
            aria-label={muted ? BAR_TEXT.muted : BAR_TEXT.unmuted}
            onClick={() => setMuted((m) => !m)}
          >
            {muted ? '🔇' : '🔊'}
          </button>
        ) : null}
        {loading ? <span className="browser-spinner" role="status" aria-label={BAR_TEXT.loading} title={BAR_TEXT.loading} /> : null}
      </div>
      <div className="browser-hole" ref={hole} data-testid="browser-hole">
        {live ? null : <div className={'browser-hole-text' + (error ? ' error' : '')}>{holeText(error, openUrl)}</div>}
      </div>
    </div>
  );
}
