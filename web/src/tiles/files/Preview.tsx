// Thumbnails (cached for the page by path, modification time and size; one request per key) and
// the preview of one item.
import { useEffect, useRef, useState } from 'react';
import type { FileProvider } from './provider';
import { formatDate, formatSize, iconKind, kindDescription, previewKind, wantsThumbnail, waveColumns, type Entry } from './rules';

const cache = new Map<string, string>();
const pending = new Map<string, Promise<string>>();

export function thumbnail(provider: FileProvider, e: Entry, size: number): Promise<string> {
  const key = `${provider.mode}|${e.path}|${e.modifiedAt ?? 0}|${e.size}|${size}`;
  const hit = cache.get(key);
  if (hit) return Promise.resolve(hit);
  let p = pending.get(key);
  if (!p) {
    p = provider.call('filesThumbnail', e.path, size).then(
      (url: string) => {
        pending.delete(key);
        cache.set(key, url);
        return url;
      },
      (err: unknown) => {
        pending.delete(key);
        throw err;
      },
    );
    pending.set(key, p);
  }
  return p;
}

export function Thumb({ provider, entry, size, onPicture }: {
  provider: FileProvider;
  entry: Entry;
  size: number;
  // Told the loaded picture's own width and height.
  onPicture?(width: number, height: number): void;
}) {
  const kind = iconKind(entry);
  // Most rows have no thumbnail to ask for; they draw their glyph without any state of their own.
  return wantsThumbnail(entry)
    ? <AskedThumb provider={provider} entry={entry} size={size} kind={kind} onPicture={onPicture} />
    : <Glyph kind={kind} size={size} />;
}

// A page outline (a folder outline for folders) with the kind's emblem inside in its colour, drawn
// by the style sheet: no font is needed for it, and the list's small glyphs take their size from
// the style sheet too, so that alike rows share one computed style.
function Glyph({ kind, size }: { kind: string; size: number }) {
  if (size === 20) return <span className={'files-glyph small k-' + kind} aria-hidden />;
  return <span className={'files-glyph k-' + kind} style={{ fontSize: Math.max(12, size * 0.7) }} aria-hidden />;
}

function AskedThumb({ provider, entry, size, kind, onPicture }: {
  provider: FileProvider;
  entry: Entry;
  size: number;
  kind: string;
  onPicture?(width: number, height: number): void;
}) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    let gone = false;
    thumbnail(provider, entry, size).then((u) => !gone && setUrl(u), () => undefined);
    return () => void (gone = true);
  }, [provider, entry, size]);
  return url ? (
    <img className="files-thumb" src={url} width={size} height={size} alt="" draggable={false}
      onLoad={(ev) => onPicture?.(ev.currentTarget.naturalWidth, ev.currentTarget.naturalHeight)} />
  ) : <Glyph kind={kind} size={size} />;
}

const MAX_TEXT = 262144;
const WAVE_W = 360;
const WAVE_H = 72;

// An audio file's player and waveform, from its bytes as the provider hands them to the page.
// Nothing is shown when the bytes cannot be had; the waveform is left out when they cannot be
// decoded.
function AudioPreview({ provider, entry }: { provider: FileProvider; entry: Entry }) {
  const [url, setUrl] = useState<string | null>(null);
  const [wave, setWave] = useState<[number, number][] | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    setUrl(null);
    setWave(null);
    let gone = false;
    let made: string | null = null;
    provider.audioBytes!(entry.path).then(
      async (bytes) => {
        if (gone) return;
        made = URL.createObjectURL(new Blob([bytes]));
        setUrl(made);
        try {
          const ctx = new OfflineAudioContext(1, 1, 44100);
          const audio = await ctx.decodeAudioData(bytes.slice(0));
          if (!gone) setWave(waveColumns(audio.getChannelData(0), WAVE_W));
        } catch {
          // Not decodable here: the player alone.
        }
      },
      () => undefined,
    );
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [provider, entry]);
  useEffect(() => {
    const c = canvas.current?.getContext('2d');
    if (!c || !wave) return;
    c.clearRect(0, 0, WAVE_W, WAVE_H);
    c.fillStyle = '#e298c8';
    const mid = WAVE_H / 2;
    wave.forEach(([lo, hi], x) => {
      const top = mid - Math.max(0, hi) * mid;
      const bottom = mid - Math.min(0, lo) * mid;
      c.fillRect(x, top, 1, Math.max(1, bottom - top));
    });
  }, [wave]);
  if (!url) return <Thumb provider={provider} entry={entry} size={80} />;
  return (
    <div className="files-audio">
      {wave && <canvas ref={canvas} className="files-wave" width={WAVE_W} height={WAVE_H} aria-label="Waveform" />}
      <audio src={url} controls preload="metadata" />
    </div>
  );
}

// An image's dimensions, "{width} x {height}", where the provider hands the page the whole picture.
export function dimensionsText(width: number, height: number): string {
  return `${width} x ${height}`;
}

export function Preview({ provider, entry, onDimensions }: { provider: FileProvider; entry: Entry; onDimensions?(text: string | null): void }) {
  const [dims, setDims] = useState<string | null>(null);
  useEffect(() => {
    setDims(null);
    onDimensions?.(null);
    // Follows the item on show.
  }, [provider, entry]);
  const picture = (w: number, h: number) => {
    if (!provider.wholeImages || iconKind(entry) !== 'image') return;
    setDims(dimensionsText(w, h));
    onDimensions?.(dimensionsText(w, h));
  };
  const [text, setText] = useState<{ text: string; truncated: boolean } | 'reading' | 'failed' | null>(null);
  const isText = previewKind(entry) === 'text';
  const isAudio = previewKind(entry) === 'audio';
  useEffect(() => {
    if (!isText) return setText(null);
    let gone = false;
    setText('reading');
    provider.call('filesReadTextPreview', entry.path, MAX_TEXT).then(
      (r: any) => !gone && setText({ text: String(r?.text ?? ''), truncated: !!r?.truncated }),
      () => !gone && setText('failed'),
    );
    return () => void (gone = true);
  }, [provider, entry, isText]);
  return (
    <div className="files-preview">
      {isText ? (
        text === 'reading' ? <div className="muted">Reading…</div>
          : text === 'failed' ? <div className="muted">Couldn't read this file.</div>
          : text ? (
            <>
              <pre className="files-text">{text.text}</pre>
              {text.truncated && <div className="muted small">Showing the first {formatSize(MAX_TEXT)} of a larger file.</div>}
            </>
          ) : null
      ) : isAudio && provider.audioBytes ? (
        <AudioPreview provider={provider} entry={entry} />
      ) : (
        <Thumb provider={provider} entry={entry} size={iconKind(entry) === 'image' ? 512 : 80} onPicture={picture} />
      )}
      <div className="files-preview-name">{entry.name}</div>
      <div className="muted small">{kindDescription(entry)}</div>
      {dims && <div className="muted small files-dimensions">{dims}</div>}
      {!entry.dir && <div className="muted small">{formatSize(entry.size)}</div>}
      <div className="muted small">{formatDate(entry.modifiedAt)}</div>
    </div>
  );
}
