// Thumbnails (cached for the page by path, modification time and size; one request per key) and
// the preview of one item.
import { useEffect, useState } from 'react';
import type { FileProvider } from './provider';
import { formatDate, formatSize, iconKind, kindDescription, type Entry } from './rules';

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

export function Thumb({ provider, entry, size }: { provider: FileProvider; entry: Entry; size: number }) {
  const kind = iconKind(entry);
  // Most rows have no thumbnail to ask for; they draw their glyph without any state of their own.
  return THUMBABLE.has(kind) ? <AskedThumb provider={provider} entry={entry} size={size} kind={kind} /> : <Glyph kind={kind} size={size} />;
}

// The list's small glyphs take their size and colour from the style sheet, so that alike rows share
// one computed style.
function Glyph({ kind, size }: { kind: string; size: number }) {
  const text = GLYPH[kind] ?? '📄';
  if (size === 20) return <span className={'files-glyph small k-' + kind} aria-hidden>{text}</span>;
  return <span className="files-glyph" style={{ fontSize: Math.max(12, size * 0.7), color: COLOUR[kind] }} aria-hidden>{text}</span>;
}

function AskedThumb({ provider, entry, size, kind }: { provider: FileProvider; entry: Entry; size: number; kind: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    let gone = false;
    thumbnail(provider, entry, size).then((u) => !gone && setUrl(u), () => undefined);
    return () => void (gone = true);
  }, [provider, entry, size]);
  return url ? <img className="files-thumb" src={url} width={size} height={size} alt="" draggable={false} /> : <Glyph kind={kind} size={size} />;
}

const TEXT = /\.(txt|md|log|csv|tsv|json|jsonc|yaml|yml|toml|xml|ini|conf|cfg|js|mjs|cjs|jsx|ts|tsx|py|rs|go|java|c|h|cpp|cc|cxx|hpp|css|scss|less|html)$/i;
const MAX_TEXT = 262144;

export function Preview({ provider, entry }: { provider: FileProvider; entry: Entry }) {
  const [text, setText] = useState<{ text: string; truncated: boolean } | 'reading' | 'failed' | null>(null);
  const isText = !entry.dir && TEXT.test(entry.name);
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
      ) : (
        <Thumb provider={provider} entry={entry} size={iconKind(entry) === 'image' ? 512 : 80} />
      )}
      <div className="files-preview-name">{entry.name}</div>
      <div className="muted small">{kindDescription(entry)}</div>
      {!entry.dir && <div className="muted small">{formatSize(entry.size)}</div>}
      <div className="muted small">{formatDate(entry.modifiedAt)}</div>
    </div>
  );
}
