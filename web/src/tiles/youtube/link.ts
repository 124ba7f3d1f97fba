// Reads a YouTube video out of what a person pastes or says: a bare id, a watch, short, embed,
// shorts or live link, with an optional start time.

export interface VideoLink {
  id: string;
  start?: number;
}

// The video service's hosts (public endpoints of the service).
export const YT_WEB_HOST = 'https://www.youtube.com';
export const YT_SHORT_HOST = 'youtu.be';
export const YT_MAIN_DOMAIN = 'youtube.com';
export const YT_NOCOOKIE_DOMAIN = 'youtube-nocookie.com';

const ID = /^[A-Za-z0-9_-]{11}$/;
const HMS = /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)?$/i;

// Plain seconds, or hours, minutes and seconds with their letters in that order.
export function readStart(text: string | null | undefined): number | undefined {
  const t = (text ?? '').trim();
  if (!t) return undefined;
  if (/^\d+$/.test(t)) return Number(t);
  const m = HMS.exec(t);
  if (!m || (!m[1] && !m[2] && !m[3])) return undefined;
  return Number(m[1] ?? 0) * 3600 + Number(m[2] ?? 0) * 60 + Number(m[3] ?? 0);
}

export function readVideoLink(input: string | null | undefined): VideoLink | null {
  const text = (input ?? '').trim();
  if (!text) return null;
  if (ID.test(text)) return { id: text };
  let url: URL;
  try {
    url = new URL(/^[a-z][a-z0-9+.-]*:/i.test(text) ? text : 'https://' + text);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return null;
  const host = url.hostname.toLowerCase().replace(/^(www\.|m\.)/, '');
  const segs = url.pathname.split('/').filter(Boolean);
  let id: string | undefined;
  if (host === YT_SHORT_HOST) id = segs[0];
  else if (host === YT_MAIN_DOMAIN || host.endsWith('.' + YT_MAIN_DOMAIN) || host === YT_NOCOOKIE_DOMAIN) {
    if (segs[0] === 'watch') id = url.searchParams.get('v') ?? undefined;
    else if (['embed', 'shorts', 'live', 'v'].includes(segs[0])) id = segs[1];
  } else return null;
  if (!id || !ID.test(id)) return null;
  const hash = url.hash.startsWith('#t=') ? url.hash.slice(3) : undefined;
  const start = readStart(url.searchParams.get('start') ?? url.searchParams.get('t') ?? hash);
  return start === undefined ? { id } : { id, start };
}

// "1:02:03" with hours, else "2:03".
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

export function embedUrl(link: VideoLink, origin: string): string {
  let q = `enablejsapi=1&playsinline=1&rel=0&iv_load_policy=3&autoplay=1&modestbranding=1&origin=${encodeURIComponent(origin)}`;
  if (link.start !== undefined) q += '&start=' + link.start;
  return `${YT_WEB_HOST}/embed/${link.id}?${q}`;
}

export function errorTextFor(code: number): string {
  if (code === 100 || code === 5) return 'that video is gone, or cannot be played here';
  if (code === 101 || code === 150) return 'the uploader does not allow this video to be embedded';
  return 'YouTube would not play that';
}
