// A video in the YouTube player: resume positions shared with the platform, playback that falls
// back to muted when the engine refuses sound, captions, and a maximized mode.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../../api';
import { setFullscreen } from '../../framework';
import type { MediaControls } from '../types';
import { modalOpen } from '../../ui/Modal';
import { clockText, embedUrl, errorTextFor, readVideoLink } from './link';
import { loadPlayerApi, STATE, type YTPlayer } from './player-api';
import { loadPositions, platformPosition, PositionReporter, resumePosition, RESUME_MIN_S, shouldResume } from './positions';
import './youtube.css';

export const UI_TICK_MS = 500;
export const SAVE_TICK_MS = 5000;
export const AUTOPLAY_CHECK_MS = 1400;
export const MUTED_CHECK_MS = 1500;
export const UNMUTE_CHECK_MS = 900;

export interface YouTubeStatus {
  videoId: string;
  title: string;
  playing: boolean;
  time: number;
  duration: number;
  muted: boolean;
  maximized: boolean;
  captions: boolean;
  error: string;
}

export interface YouTubeTileProps {
  id: string;
  video: string;
  resumeAt?: unknown;
  visible: boolean;
  runQueued?: Runner;
  onControls(c: MediaControls | null): void;
  onStatus(s: Partial<YouTubeStatus>): void;
}

// One reporter per page, so the 20-second spacing holds across tiles of the same video. Its reports
// go through the canvas's call queue when the canvas gave one.
type Runner = <T>(call: () => Promise<T>) => Promise<T>;
let reporter: PositionReporter | null = null;
let runner: Runner = (call) => call();
function positions(): PositionReporter {
  if (!reporter) reporter = new PositionReporter((id, s) => runner(() => api.veluVideoPosition(id, s)));
  return reporter;
}

function captionsModule(p: YTPlayer): string {
  try {
    const opts = p.getOptions?.() ?? [];
    return opts.includes('cc') && !opts.includes('captions') ? 'cc' : 'captions';
  } catch {
    return 'captions';
  }
}

function captionsOnNow(p: YTPlayer): boolean {
  try {
    const t = p.getOption?.(captionsModule(p), 'track');
    return !!(t && typeof t === 'object' && t.languageCode);
  } catch {
    return false;
  }
}

export function YouTubeTile({ id, video, resumeAt, visible, runQueued, onControls, onStatus }: YouTubeTileProps) {
  const link = readVideoLink(video);
  if (runQueued) runner = runQueued;
  const [error, setError] = useState('');
  const [title, setTitle] = useState('');
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [muted, setMuted] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [captions, setCaptions] = useState(false);
  const [maximized, setMaximized] = useState(false);
  const [sound, setSound] = useState<'none' | 'tap' | 'player'>('none');
  const root = useRef<HTMLDivElement>(null);
  const player = useRef<YTPlayer | null>(null);
  const ready = useRef(false);
  // `ended`: the video played to its end and has not played since; its position stays forgotten.
  const m = useRef({ wanted: false, playedOnce: false, resumed: false, visible, maximized: false, duration: 0, ended: false });
  m.current.visible = visible;
  const remote = useRef(resumeAt);
  remote.current = resumeAt;
  const frameId = 'yt-frame-' + id;

  const state = () => {
    try {
      return player.current?.getPlayerState() ?? -1;
    } catch {
      return -1;
    }
  };
  const now = () => {
    try {
      return player.current?.getCurrentTime() ?? 0;
    } catch {
      return 0;
    }
  };

  const save = (flush: boolean) => {
    if (!link || !ready.current || m.current.ended) return;
    const t = now();
    if (t >= RESUME_MIN_S) positions().save(link.id, t, flush);
  };

  const resume = () => {
    const p = player.current;
    if (!p || !link || m.current.resumed) return;
    const position = resumePosition(loadPositions()[link.id], platformPosition(remote.current));
    let d = 0;
    try {
      d = p.getDuration() || 0;
    } catch {
      d = 0;
    }
    if (!shouldResume(position, link.start, d)) return;
    m.current.resumed = true;
    if (!m.current.visible && !m.current.wanted) p.pauseVideo();
    p.seekTo(position!, true);
  };

  const playWithFallback = () => {
    const p = player.current;
    if (!p) return;
    p.playVideo();
    if (m.current.playedOnce) return;
    setTimeout(() => {
      const s = state();
      if (m.current.playedOnce || s === STATE.PLAYING || s === STATE.BUFFERING || now() > 0.05) return;
      p.mute();
      p.playVideo();
      setTimeout(() => {
        const s2 = state();
        if (s2 === STATE.PLAYING && p.isMuted()) setSound('tap');
        else if (s2 !== STATE.PLAYING) p.unMute();
      }, MUTED_CHECK_MS);
    }, AUTOPLAY_CHECK_MS);
  };

  const tapForSound = () => {
    const p = player.current;
    if (!p) return;
    p.unMute();
    if (p.getVolume() === 0) p.setVolume(100);
    p.playVideo();
    setTimeout(() => {
      const s = state();
      if ((s === STATE.PLAYING || s === STATE.BUFFERING) && !p.isMuted()) setSound('none');
      else {
        p.mute();
        p.playVideo();
        setSound('player');
      }
    }, UNMUTE_CHECK_MS);
  };

  const setCaptionsOn = (on: boolean) => {
    const p = player.current;
    if (!p) return;
    const mod = captionsModule(p);
    try {
      if (on) {
        p.loadModule?.(mod);
        const list = (p.getOption?.(mod, 'tracklist') as { languageCode?: string }[] | undefined) ?? [];
        const track = list.find((t) => (t.languageCode ?? '').toLowerCase().startsWith('en')) ?? list[0] ?? { languageCode: 'en' };
        p.setOption?.(mod, 'track', track);
      } else {
        p.setOption?.(mod, 'track', {});
        p.unloadModule?.(mod);
      }
    } catch {
      /* the player has no captions here */
    }
    setCaptions(captionsOnNow(p));
  };

  const restore = () => {
    if (!m.current.maximized) return;
    m.current.maximized = false;
    setMaximized(false);
    void setFullscreen(false).catch(() => {});
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
  };
  const maximize = () => {
    if (m.current.maximized) return;
    m.current.maximized = true;
    setMaximized(true);
    void setFullscreen(true).catch(() => {});
    void root.current?.requestFullscreen?.().catch(() => {});
  };

  useEffect(() => {
    if (!link) return;
    let gone = false;
    m.current = { ...m.current, wanted: false, playedOnce: false, resumed: false, ended: false };
    loadPlayerApi().then(
      (YT) => {
        if (gone) return;
        player.current = new YT.Player(frameId, {
          events: {
            onReady: () => {
              if (gone) return;
              ready.current = true;
              const p = player.current!;
              resume();
              onControls({
                play: () => {
                  m.current.wanted = true;
                  playWithFallback();
                },
                pause: () => player.current?.pauseVideo(),
                isPlaying: () => state() === STATE.PLAYING,
                seekBy: (s) => {
                  const d = m.current.duration || player.current?.getDuration() || 0;
                  player.current?.seekTo(Math.max(0, Math.min(d, now() + s)), true);
                },
                volumeBy: (step) => {
                  const pl = player.current;
                  if (!pl) return;
                  pl.setVolume(Math.max(0, Math.min(100, pl.getVolume() + step)));
                  if (step > 0) pl.unMute();
                },
                maximize,
                restore,
                isMaximized: () => m.current.maximized,
                setCaptions: setCaptionsOn,
                captionsOn: () => (player.current ? captionsOnNow(player.current) : false),
                fillOwn: (on) => {
                  const frame = document.getElementById(frameId);
                  if (on) void frame?.requestFullscreen?.({ navigationUI: 'hide' }).catch(() => {});
                  else if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
                },
              });
              if (m.current.visible) playWithFallback();
              try {
                const d = p.getDuration() || 0;
                m.current.duration = d;
                setDuration(d);
                setMuted(p.isMuted());
                setTitle(p.getVideoData?.()?.title ?? '');
              } catch {
                /* read again on the next tick */
              }
            },
            onStateChange: (e: { data: number }) => {
              const p = player.current;
              if (!p || gone) return;
              if (e.data === STATE.PLAYING) {
                if (!m.current.visible && !m.current.wanted) {
                  p.pauseVideo();
                  return;
                }
                m.current.wanted = true;
                m.current.playedOnce = true;
                m.current.ended = false;
                setPlaying(true);
                setError('');
              } else if (e.data === STATE.PAUSED) {
                m.current.wanted = false;
                setPlaying(false);
                save(true);
              } else if (e.data === STATE.ENDED) {
                m.current.wanted = false;
                m.current.ended = true;
                setPlaying(false);
                positions().ended(link.id);
              } else if (e.data !== STATE.BUFFERING) {
                setPlaying(false);
              }
            },
            onError: (e: { data: number }) => !gone && setError(errorTextFor(e.data)),
          },
        });
      },
      (e: unknown) => !gone && setError(errorText(e)),
    );

    const ui = setInterval(() => {
      const p = player.current;
      if (!p || !ready.current) return;
      try {
        setTime(p.getCurrentTime() || 0);
        const d = p.getDuration() || 0;
        if (Math.abs(d - m.current.duration) > 0.5) {
          m.current.duration = d;
          setDuration(d);
        }
        const mu = p.isMuted();
        setMuted(mu);
        if (!mu) setSound((s) => (s === 'tap' ? 'none' : s));
        setCaptions(captionsOnNow(p));
        const t = p.getVideoData?.()?.title;
        if (t) setTitle(t);
      } catch {
        /* the player is going */
      }
    }, UI_TICK_MS);
    const saver = setInterval(() => {
      if (state() === STATE.PLAYING) save(false);
    }, SAVE_TICK_MS);
    const onHide = () => save(true);
    window.addEventListener('pagehide', onHide);

    return () => {
      gone = true;
      clearInterval(ui);
      clearInterval(saver);
      window.removeEventListener('pagehide', onHide);
      save(true);
      restore();
      onControls(null);
      ready.current = false;
      try {
        player.current?.destroy();
      } catch {
        /* already gone */
      }
      player.current = null;
    };
  }, [link?.id, link?.start]);

  // A platform position that arrives late still applies while the video is near its start.
  useEffect(() => {
    if (!ready.current || m.current.resumed || now() >= RESUME_MIN_S) return;
    resume();
  }, [JSON.stringify(resumeAt ?? null)]);

  // Escape and leaving the document's full screen both restore.
  useEffect(() => {
    if (!maximized) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !modalOpen(e) && restore();
    const onFs = () => !document.fullscreenElement && restore();
    window.addEventListener('keydown', onKey);
    document.addEventListener('fullscreenchange', onFs);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('fullscreenchange', onFs);
    };
  }, [maximized]);

  useEffect(() => {
    onStatus({ videoId: link?.id ?? '', title, playing, time, duration, muted, maximized, captions, error });
  }, [title, playing, Math.floor(time), duration, muted, maximized, captions, error]);

  if (!link) {
    return (
      <div className="yt-tile yt-bad">
        <div>that is not a YouTube video link</div>
        <div className="muted small">{video}</div>
      </div>
    );
  }

  return (
    <div className={'yt-tile' + (maximized ? ' maximized' : '')} ref={root}>
      <iframe
        id={frameId}
        className="yt-frame"
        src={embedUrl(link, window.location.origin)}
        allow="autoplay; encrypted-media; picture-in-picture; clipboard-write; fullscreen"
        allowFullScreen
        title={title || 'YouTube'}
      />
      {error ? <div className="yt-error">{error}</div> : null}
      <div className="yt-bar">
        {sound === 'tap' ? (
          <button className="yt-sound" title="Play with sound" onClick={tapForSound}>
            🔇 Tap for sound
          </button>
        ) : sound === 'player' ? (
          <span className="yt-sound muted small" title="This browser will only unmute from inside the player — use its own volume control">
            Sound: use the player's volume
          </span>
        ) : null}
        <span className="yt-time small">{duration ? `${clockText(time)} / ${clockText(duration)}` : ''}</span>
        <button className={'ghost small' + (captions ? ' on' : '')} title={captions ? 'Turn captions off' : 'Turn captions on'} onClick={() => setCaptionsOn(!captions)}>
          CC
        </button>
        <button
          className="ghost small"
          title={maximized ? 'Back to the canvas (Escape)' : 'Maximize — fill the whole screen'}
          onClick={() => (maximized ? restore() : maximize())}
        >
          {maximized ? '⤡' : '⤢'}
        </button>
      </div>
    </div>
  );
}
