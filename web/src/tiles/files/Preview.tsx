// Thumbnails (cached for the page by path, modification time and size; one request per key) and
// the preview of one item.
import { useEffect, useRef, useState } from 'react';
import { dimensionsSource, dimensionsText, loadsFileAddress, playerSource } from './media';
import type { FileProvider } from './provider';
import { formatDate, formatSize, waveColumns, type Entry } from './rules';
import { iconKind, kindDescription, previewKind, wantsThumbnail } from './kinds';
import { readable } from './paths';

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

// A player's address: the file address itself where the player reads it, else a blob of the
// fetched file (released when the item changes); null until then, or when it cannot be had.
function usePlayerUrl(address: string, size: number): { url: string | null; bytes: ArrayBuffer | null } {
  const [got, setGot] = useState<{ address: string; url: string; bytes: ArrayBuffer | null } | null>(null);
  const how = playerSource(address, size);
  useEffect(() => {
    if (how !== 'blob') return;
    let gone = false;
    let made: string | null = null;
    fetch(address)
      .then(async (res) => (res.ok ? { bytes: await res.arrayBuffer(), type: res.headers.get('content-type') ?? '' } : null))
      .then((file) => {
        if (gone || !file) return;
        const { bytes, type } = file;
        made = URL.createObjectURL(new Blob([bytes], { type }));
        setGot({ address, url: made, bytes });
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      if (made) URL.revokeObjectURL(made);
    };
  }, [address, how]);
  if (how === 'direct') return { url: address, bytes: null };
  return got && got.address === address ? { url: got.url, bytes: got.bytes } : { url: null, bytes: null };
}

// An audio file's player and its waveform: the waveform fetches the file, decodes it and draws its
// first channel; it is left out when the file cannot be had or decoded.
function AudioPreview({ provider, entry, address, glyph }: { provider: FileProvider; entry: Entry; address: string; glyph: number }) {
  const player = usePlayerUrl(address, entry.size);
  const [wave, setWave] = useState<[number, number][] | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const direct = player.url === address;
  useEffect(() => {
    setWave(null);
    if (!direct && !player.bytes) return;
    let gone = false;
    (async () => {
      try {
        let bytes = player.bytes;
        if (!bytes) {
          const res = await fetch(address);
          if (!res.ok || gone) return;
          bytes = await res.arrayBuffer();
        }
        if (gone) return;
        const ctx = new OfflineAudioContext(1, 1, 44100);
        // Decoding detaches what it is given; the player's blob keeps its own copy.
        const audio = await ctx.decodeAudioData(bytes.slice(0));
        if (!gone) setWave(waveColumns(audio.getChannelData(0), WAVE_W));
      } catch {
        // Not decodable here: the player alone.
      }
    })();
    return () => void (gone = true);
  }, [address, direct, player.bytes]);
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
  if (!player.url) return <Thumb provider={provider} entry={entry} size={glyph} />;
  return (
    <div className="files-audio">
      {wave && <canvas ref={canvas} className="files-wave" width={WAVE_W} height={WAVE_H} aria-label="Waveform" />}
      <audio src={player.url} controls preload="metadata" />
    </div>
  );
}

function VideoPreview({ provider, entry, address, glyph, ownFullScreen, onSize }: {
  provider: FileProvider;
  entry: Entry;
  address: string;
  glyph: number;
  ownFullScreen?: boolean;
  onSize(w: number, h: number): void;
}) {
  const player = usePlayerUrl(address, entry.size);
  if (!player.url) return <Thumb provider={provider} entry={entry} size={glyph} />;
  return (
    <video key={player.url} className="files-video" src={player.url} controls preload="metadata"
      controlsList={ownFullScreen ? 'nofullscreen' : undefined}
      onLoadedMetadata={(ev) => onSize(ev.currentTarget.videoWidth, ev.currentTarget.videoHeight)} />
  );
}

// The item's own picture size, read from the picture loaded at its file address (the thumbnail on
// show is scaled down).
function usePictureSize(address: string | null, report: (w: number, h: number) => void) {
  const latest = useRef(report);
  latest.current = report;
  useEffect(() => {
    if (!address) return;
    let gone = false;
    const img = new Image();
    img.onload = () => !gone && latest.current(img.naturalWidth, img.naturalHeight);
    img.src = address;
    return () => {
      gone = true;
      img.onload = null;
      img.removeAttribute('src');
    };
  }, [address]);
}

// An item's dimensions where there is no preview to read them from (Get Info): a picture's from
// the picture at its file address, or from the thumbnail where that is the whole picture (the
// caller hands `onPicture` to its thumbnail), a video's from its metadata. Null until known.
export function useDimensions(provider: FileProvider, entry: Entry, wanted = true): { text: string | null; onPicture?: (w: number, h: number) => void } {
  const kind = previewKind(entry);
  const make = provider.fileAddress;
  const address = wanted && make && loadsFileAddress(kind) ? make(entry.path) : null;
  const source = wanted ? dimensionsSource(kind, provider) : null;
  const item = `${provider.mode}|${entry.path}|${entry.modifiedAt ?? 0}|${entry.size}`;
  const [dims, setDims] = useState<{ item: string; text: string } | null>(null);
  const report = (w: number, h: number) => {
    const text = dimensionsText(w, h);
    if (text) setDims({ item, text });
  };
  usePictureSize(source === 'file' ? address : null, report);
  const latest = useRef(report);
  latest.current = report;
  const how = source === 'video' && address ? playerSource(address, entry.size) : null;
  useEffect(() => {
    if (!address || !how) return;
    let gone = false;
    let made: string | null = null;
    const v = document.createElement('video');
    v.preload = 'metadata';
    v.muted = true;
    v.onloadedmetadata = () => !gone && latest.current(v.videoWidth, v.videoHeight);
    if (how === 'direct') v.src = address;
    else {
      fetch(address)
        .then((r) => (r.ok ? r.blob() : null))
        .then((b) => {
          if (gone || !b) return;
          made = URL.createObjectURL(b);
          v.src = made;
        })
        .catch(() => undefined);
    }
    return () => {
      gone = true;
      v.onloadedmetadata = null;
      v.removeAttribute('src');
      if (made) URL.revokeObjectURL(made);
    };
  }, [address, how]);
  return { text: dims && dims.item === item ? dims.text : null, onPicture: source === 'thumbnail' ? report : undefined };
}

export function Preview({ provider, entry, onDimensions, ownFullScreen, glyph = 80 }: {
  provider: FileProvider;
  entry: Entry;
  // The size of what stands in for an item with no preview (its thumbnail or glyph).
  glyph?: number;
  onDimensions?(text: string | null): void;
  // Where the surrounding view has a full screen of its own (quick look), the video player leaves
  // out its own, which would otherwise take a double-click meant for the view's.
  ownFullScreen?: boolean;
}) {
  const kind = previewKind(entry);
  const make = provider.fileAddress;
  const address = make && loadsFileAddress(kind) ? make(entry.path) : null;
  const source = dimensionsSource(kind, provider);
  // Sizes are kept with the item they were read for: one that arrives after the view has moved on
  // never shows against another item.
  const item = `${provider.mode}|${entry.path}|${entry.modifiedAt ?? 0}|${entry.size}`;
  const [dims, setDims] = useState<{ item: string; text: string } | null>(null);
  const shown = dims && dims.item === item ? dims.text : null;
  const report = (w: number, h: number) => {
    const text = dimensionsText(w, h);
    if (text) setDims({ item, text });
  };
  const told = useRef(onDimensions);
  told.current = onDimensions;
  useEffect(() => {
    told.current?.(shown);
  }, [shown]);
  usePictureSize(source === 'file' ? address : null, report);

  const [text, setText] = useState<{ text: string; truncated: boolean } | 'reading' | 'failed' | null>(null);
  const isText = kind === 'text';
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

  let body;
  if (isText) {
    body = text === 'reading' ? <div className="muted">Reading…</div>
      : text === 'failed' ? <div className="muted">Couldn't read this file.</div>
      : text ? (
        <>
          <pre className="files-text">{text.text}</pre>
          {text.truncated && <div className="muted small">Showing the first {formatSize(MAX_TEXT)} of a larger file.</div>}
        </>
      ) : null;
  } else if (kind === 'pdf' && address) {
    body = <iframe key={address} className="files-pdf" src={address} title={readable(entry.name)} />;
  } else if (kind === 'video' && address) {
    body = <VideoPreview key={address} provider={provider} entry={entry} address={address} glyph={glyph} ownFullScreen={ownFullScreen} onSize={report} />;
  } else if (kind === 'audio' && address) {
    body = <AudioPreview key={address} provider={provider} entry={entry} address={address} glyph={glyph} />;
  } else {
    body = (
      <Thumb provider={provider} entry={entry} size={iconKind(entry) === 'image' ? 512 : glyph}
        onPicture={source === 'thumbnail' ? report : undefined} />
    );
  }
  return (
    <div className="files-preview">
      {body}
      <div className="files-preview-name">{readable(entry.name)}</div>
      <div className="muted small">{kindDescription(entry)}</div>
      {shown && <div className="muted small files-dimensions">{shown}</div>}
      {!entry.dir && <div className="muted small">{formatSize(entry.size)}</div>}
      <div className="muted small">{formatDate(entry.modifiedAt)}</div>
    </div>
  );
}
