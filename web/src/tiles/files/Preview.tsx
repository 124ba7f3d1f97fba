// Thumbnails (cached for the page by path, modification time and size; one request per key) and
// the preview of one item.
import { useEffect, useRef, useState } from 'react';
import type { FileProvider } from './provider';
import { formatDate, formatSize, iconKind, kindDescription, waveColumns, type Entry } from './rules';

const GLYPH: Record<string, string> = { folder: '📁', image: '🖼', audio: '🎵', video: '🎬', pdf: '📕', archive: '🗜', code: '📜', text: '📄', file: '📄' };
const COLOUR: Record<string, string> = { folder: '#a884ff', image: '#5fc9a8', audio: '#e298c8', video: '#e0836b' };
const THUMBABLE = new Set(['image', 'video', 'pdf', 'audio']);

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
  return THUMBABLE.has(kind)
    ? <AskedThumb provider={provider} entry={entry} size={size} kind={kind} onPicture={onPicture} />
    : <Glyph kind={kind} size={size} />;
}

// The list's small glyphs take their size and colour from the style sheet, so that alike rows share
// one computed style.
function Glyph({ kind, size }: { kind: string; size: number }) {
  const text = GLYPH[kind] ?? '📄';
  if (size === 20) return <span className={'files-glyph small k-' + kind} aria-hidden>{text}</span>;
  return <span className="files-glyph" style={{ fontSize: Math.max(12, size * 0.7), color: COLOUR[kind] }} aria-hidden>{text}</span>;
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

const TEXT = /\.(txt|md|log|csv|tsv|json|jsonc|yaml|yml|toml|xml|ini|conf|cfg|js|mjs|cjs|jsx|ts|tsx|py|rs|go|java|c|h|cpp|cc|cxx|hpp|css|scss|less|html)$/i;
const MAX_TEXT = 262144;
const AUDIO = /\.(mp3|m4a|m4b|aac|flac|wav|ogg|oga|opus|wma|aiff)$/i;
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
  const isText = !entry.dir && TEXT.test(entry.name);
  const isAudio = !entry.dir && AUDIO.test(entry.name);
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
