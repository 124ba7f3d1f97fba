// The music on this machine: places, folders, search, and a player with a queue.
import { useEffect, useRef, useState } from 'react';
import { api, errorText } from '../../api';
import { TransportIcon } from '../../ui/Transport';
import { readable } from '../files/paths';
import type { MediaControls } from '../types';
import {
  byLine, errorWithoutPrefix, lengthText, mimeFor, prevStep, readListing, readTracks, SCAN_LIMIT, searchPlaceholder, searchTracks, shownTitle,
  type Listing, type Track,
} from './rules';
import './music.css';

export interface MusicStatus {
  track: string;
  by: string;
  playing: boolean;
  position: number;
  duration: number;
  count: number;
  error: string;
  needsPermission: boolean;
}

export interface MusicTileProps {
  onControls(c: MediaControls | null): void;
  onStatus(s: MusicStatus): void;
}

interface Place {
  label: string;
  path: string;
}

function readPlaces(v: unknown): Place[] {
  const list = Array.isArray(v) ? v : Array.isArray((v as { places?: unknown })?.places) ? (v as { places: unknown[] }).places : [];
  return list
    .map((p) => p as { label?: unknown; name?: unknown; path?: unknown })
    .filter((p) => typeof p.path === 'string')
    .map((p) => ({ path: p.path as string, label: typeof p.label === 'string' ? p.label : typeof p.name === 'string' ? p.name : (p.path as string) }));
}

function timeText(s: number): string {
  return lengthText(Number.isFinite(s) ? s * 1000 : 0) || '0:00';
}

export function MusicTile({ onControls, onStatus }: MusicTileProps) {
  const [places, setPlaces] = useState<Place[]>([]);
  const [started, setStarted] = useState(false);
  const [listing, setListing] = useState<Listing | null>(null);
  const [opening, setOpening] = useState(false);
  const [library, setLibrary] = useState<Track[]>([]);
  const [scanned, setScanned] = useState<Track[]>([]);
  const [query, setQuery] = useState('');
  const [error, setError] = useState('');
  const [queue, setQueue] = useState<Track[]>([]);
  const [index, setIndex] = useState(-1);
  const [loading, setLoading] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolume] = useState(1);
  const audio = useRef<HTMLAudioElement | null>(null);
  const url = useRef<string | null>(null);
  const gen = useRef(0);
  const alive = useRef(true);
  const st = useRef({ queue, index, shown: [] as Track[] });

  const shown = searchTracks(query, library, scanned, listing?.tracks ?? []);
  st.current = { queue, index, shown };

  if (!audio.current && typeof Audio !== 'undefined') audio.current = new Audio();

  const openFolder = async (dir: string) => {
    setOpening(true);
    try {
      const l = readListing(await api.audioList(dir));
      if (!alive.current) return;
      if (!l) throw new Error('that folder could not be read');
      setListing(l);
      setQuery('');
      setError('');
      setScanned([]);
      api.audioScan(l.dir, SCAN_LIMIT).then(
        (v: unknown) => alive.current && setScanned(readTracks(v)),
        () => alive.current && setScanned([]),
      );
    } catch (e) {
      if (alive.current) setError(errorWithoutPrefix(errorText(e)));
    } finally {
      if (alive.current) setOpening(false);
    }
  };

  // Plays entry i of a list, which becomes the queue.
  const playAt = async (list: Track[], i: number) => {
    const a = audio.current;
    if (!a) return;
    if (i < 0 || i >= list.length) {
      a.pause();
      return;
    }
    const my = ++gen.current;
    const t = list[i];
    setQueue(list);
    setIndex(i);
    setLoading(true);
    setError('');
    try {
      const bytes = (await api.audioBytes(t.path)) as ArrayBuffer;
      if (my !== gen.current || !alive.current) return;
      const blob = new Blob([bytes], { type: mimeFor(t.name) });
      const next = URL.createObjectURL(blob);
      if (url.current) URL.revokeObjectURL(url.current);
      url.current = next;
      a.src = next;
      try {
        await a.play();
      } catch {
        if (my === gen.current) setError('could not play ' + shownTitle(t));
      }
    } catch (e) {
      if (my === gen.current && alive.current) setError(errorWithoutPrefix(errorText(e)));
    } finally {
      if (my === gen.current && alive.current) setLoading(false);
    }
  };

  const next = () => {
    const { queue: q, index: i, shown: s } = st.current;
    if (!q.length) return void playAt(s, 0);
    void playAt(q, i + 1);
  };
  const prev = () => {
    const { queue: q, index: i, shown: s } = st.current;
    if (!q.length) return void playAt(s, 0);
    const step = prevStep(i, audio.current?.currentTime ?? 0);
    if ('restart' in step) {
      if (audio.current) audio.current.currentTime = 0;
      return;
    }
    void playAt(q, step.index);
  };
  const play = () => {
    const a = audio.current;
    if (!a) return;
    if (!a.src || st.current.index < 0) return void playAt(st.current.shown, 0);
    void a.play().catch(() => {});
  };
  const toggle = () => {
    const a = audio.current;
    if (!a || !a.src || st.current.index < 0) return play();
    if (a.paused) void a.play().catch(() => {});
    else a.pause();
  };

  useEffect(() => {
    alive.current = true;
    const a = audio.current;
    if (a) {
      a.volume = 1;
      const sync = () => {
        setPlaying(!a.paused && !a.ended);
        setPosition(a.currentTime || 0);
        setDuration(Number.isFinite(a.duration) ? a.duration : 0);
      };
      for (const ev of ['play', 'pause', 'timeupdate', 'durationchange', 'loadedmetadata']) a.addEventListener(ev, sync);
      a.addEventListener('ended', () => {
        sync();
        next();
      });
      a.addEventListener('volumechange', () => setVolume(a.volume));
      a.addEventListener('error', () => {
        if (a.src) setError(a.error?.message || 'could not play this file');
      });
    }
    (async () => {
      try {
        await api.audioPermission();
      } catch {
        /* the desktop always answers */
      }
      const lib = await api.audioLibrary().then(readTracks, () => [] as Track[]);
      const ps = await api.audioPlaces().then(readPlaces, () => [] as Place[]);
      if (!alive.current) return;
      setLibrary(lib);
      setPlaces(ps);
      setStarted(true);
      if (ps.length) await openFolder(ps[0].path);
    })();
    onControls({
      play,
      pause: () => audio.current?.pause(),
      isPlaying: () => !!audio.current && !audio.current.paused,
      seekBy: (s) => {
        const a = audio.current;
        if (!a) return;
        const d = Number.isFinite(a.duration) ? a.duration : 0;
        a.currentTime = Math.max(0, Math.min(d || a.currentTime + s, a.currentTime + s));
      },
      volumeBy: (step) => {
        const a = audio.current;
        if (!a) return;
        a.volume = Math.max(0, Math.min(1, a.volume + step / 100));
        if (step > 0) a.muted = false;
      },
      next,
      prev,
      playIndex: (n) => {
        const list = st.current.shown;
        if (!Number.isInteger(n) || n < 1 || n > list.length) return false;
        void playAt(list, n - 1);
        return true;
      },
    });
    return () => {
      alive.current = false;
      onControls(null);
      a?.pause();
      if (a) a.removeAttribute('src');
      if (url.current) URL.revokeObjectURL(url.current);
      url.current = null;
    };
  }, []);

  const current = index >= 0 ? queue[index] : undefined;
  useEffect(() => {
    onStatus({
      track: current ? shownTitle(current) : '',
      by: current ? byLine(current) : '',
      playing,
      position,
      duration,
      count: shown.length,
      error,
      needsPermission: false,
    });
  }, [current, playing, Math.floor(position), duration, shown.length, error]);

  const pick = async () => {
    try {
      const dir = await api.audioPickFolder();
      if (typeof dir === 'string' && dir) await openFolder(dir);
    } catch (e) {
      setError(errorWithoutPrefix(errorText(e)));
    }
  };

  const chooseButton = (
    <button className="ghost small" onClick={() => void pick()}>
      Choose a folder…
    </button>
  );

  if (started && !places.length && !listing) {
    return (
      <div className="music-tile">
        <div className="music-places">{chooseButton}</div>
        {error ? <div className="music-error">{error}</div> : null}
        <div className="music-empty">
          <p>Nothing to browse on this machine — no Music folder, no Downloads, no drives this app can see.</p>
          <p className="muted">Choose a folder above to point it somewhere else.</p>
          {chooseButton}
        </div>
      </div>
    );
  }

  const searching = !!query.trim();
  return (
    <div className="music-tile">
      <div className="music-places">
        {places.map((p) => (
          <button key={p.path} className={'ghost small' + (listing?.dir === p.path ? ' on' : '')} title={p.path} onClick={() => void openFolder(p.path)}>
            {p.label}
          </button>
        ))}
        {chooseButton}
      </div>
      <div className="music-path">
        <button className="ghost small" disabled={!listing?.parent} aria-label="Up one folder" onClick={() => listing?.parent && void openFolder(listing.parent)}>
          ↑
        </button>
        <span className="music-dir" title={listing ? readable(listing.dir) : undefined}>
          <bdi>{opening ? 'opening…' : listing ? readable(listing.dir) : 'nowhere yet'}</bdi>
        </span>
        <input className="music-search" value={query} placeholder={searchPlaceholder(library, scanned)} onChange={(e) => setQuery(e.target.value)} />
      </div>
      {error ? <div className="music-error">{error}</div> : null}
      <ul className="music-list">
        {!searching
          ? listing?.folders.map((f) => (
              <li key={f.path} className="music-folder" onClick={() => void openFolder(f.path)}>
                ▸ {readable(f.name)}
              </li>
            ))
          : null}
        {shown.map((t, i) => (
          <li key={t.path + ':' + i} className={'music-track' + (current?.path === t.path ? ' current' : '')} onClick={() => void playAt(shown, i)}>
            <span className="music-n">{i < 9 ? i + 1 : '♪'}</span>
            <span className="music-title">{shownTitle(t)}</span>
            <span className="music-by muted small">{byLine(t)}</span>
            <span className="music-len muted small">{lengthText(t.ms)}</span>
          </li>
        ))}
        {!shown.length && (searching || !listing?.folders.length) ? (
          <li className="music-none muted">{searching ? 'Nothing here by that name.' : 'No music in this folder — try another one above.'}</li>
        ) : null}
        {listing?.truncated && !searching ? (
          <li className="music-none muted small">That folder holds more than this list shows — open one of its sub-folders to see the rest.</li>
        ) : null}
      </ul>
      <div className="music-now">
        <span className="music-now-title">{loading ? 'loading…' : current ? shownTitle(current) : 'nothing playing'}</span>
        {current && byLine(current) ? <span className="muted small"> {byLine(current)}</span> : null}
      </div>
      <div className="music-transport">
        <button className="ghost" title="previous" aria-label="previous" onClick={prev}>
          <TransportIcon glyph="prev" />
        </button>
        <button title={playing ? 'pause' : 'play'} aria-label={playing ? 'pause' : 'play'} onClick={toggle}>
          <TransportIcon glyph={playing ? 'pause' : 'play'} />
        </button>
        <button className="ghost" title="next" aria-label="next" onClick={next}>
          <TransportIcon glyph="next" />
        </button>
        <span className="music-time small">{timeText(position)}</span>
        <input
          className="music-seek"
          type="range"
          min={0}
          max={duration || 0}
          step={0.5}
          value={Math.min(position, duration || 0)}
          aria-label="seek"
          onChange={(e) => {
            if (audio.current) audio.current.currentTime = Number(e.target.value);
          }}
        />
        <span className="music-time small">{timeText(duration)}</span>
        <input
          className="music-volume"
          type="range"
          min={0}
          max={1}
          step={0.02}
          value={volume}
          title="volume"
          aria-label="volume"
          onChange={(e) => {
            if (audio.current) audio.current.volume = Number(e.target.value);
          }}
        />
      </div>
    </div>
  );
}
