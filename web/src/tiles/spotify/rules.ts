// The Spotify tile's rules: targets, what a Web API answer says is playing, and the remote's steps.

export const PLAYER_NAME = 'Quorvane';
// Spotify's public endpoints.
export const SDK_URL = 'https://sdk.scdn.co/spotify-player.js';
export const WEB_API = 'https://api.spotify.com/v1';
export const WEB_PLAYER_HOST = 'open.spotify.com';
export const PREV_RESTART_MS = 5000;
export const REMOTE_REFRESH_MS = 2000;
export const POSITION_TICK_MS = 250;
export const LOGIN_POLL_MS = 2000;
export const LOGIN_POLLS = 150;

// The sign-in a tile started, for as long as it waits. The back end keeps one sign-in, and a
// newer start (another tile's, or Settings') takes it over: a tile that goes away cancels the one
// it started only while that is still the newest this page started.
let newestSignIn = 0;
export function claimSignIn(): number {
  return ++newestSignIn;
}
export function stillNewest(claim: number): boolean {
  return claim === newestSignIn;
}

const TYPES = ['track', 'album', 'playlist', 'artist', 'show', 'episode'];

// "spotify:<type>:<id>" as it is; a web player link turned into that form; anything else none.
export function readTarget(text: string | null | undefined): string | null {
  const t = (text ?? '').trim();
  if (!t) return null;
  if (/^spotify:[a-z]+:[A-Za-z0-9]+$/.test(t)) return t;
  let url: URL;
  try {
    url = new URL(t);
  } catch {
    return null;
  }
  const host = url.hostname.toLowerCase().replace(/^www\./, '');
  if (host !== WEB_PLAYER_HOST) return null;
  let segs = url.pathname.split('/').filter(Boolean);
  if (segs[0]?.startsWith('intl-')) segs = segs.slice(1);
  const [type, id] = segs;
  if (!type || !id || !TYPES.includes(type) || !/^[A-Za-z0-9]+$/.test(id)) return null;
  return `spotify:${type}:${id}`;
}

// The body that plays a target: single items by uri, everything else as a context.
export function playBody(target: string): { uris: string[] } | { context_uri: string } {
  const type = target.split(':')[1];
  return type === 'track' || type === 'episode' ? { uris: [target] } : { context_uri: target };
}

export interface NowPlaying {
  track: string;
  artist: string;
  album: string;
  art: string;
  playing: boolean;
  position: number;
  duration: number;
  elsewhere: string;
}

export const NOTHING: NowPlaying = { track: '', artist: '', album: '', art: '', playing: false, position: 0, duration: 0, elsewhere: '' };

interface ItemLike {
  name?: unknown;
  artists?: { name?: unknown }[];
  album?: { name?: unknown; images?: { url?: unknown }[] };
}

// The album's last listed image, else its first.
function art(images: { url?: unknown }[] | undefined): string {
  if (!Array.isArray(images) || !images.length) return '';
  const last = images[images.length - 1]?.url;
  if (typeof last === 'string') return last;
  return typeof images[0]?.url === 'string' ? (images[0].url as string) : '';
}

export function fromItem(item: ItemLike | null | undefined): Pick<NowPlaying, 'track' | 'artist' | 'album' | 'art'> {
  return {
    track: typeof item?.name === 'string' ? item.name : '',
    artist: Array.isArray(item?.artists) ? item!.artists.map((a) => (typeof a?.name === 'string' ? a.name : '')).filter(Boolean).join(', ') : '',
    album: typeof item?.album?.name === 'string' ? (item.album.name as string) : '',
    art: art(item?.album?.images),
  };
}

// GET /me/player, read.
export function fromPlayerAnswer(v: unknown): NowPlaying {
  const o = v as { item?: ItemLike; is_playing?: unknown; progress_ms?: unknown; device?: { name?: unknown } } | null;
  if (!o || typeof o !== 'object' || !o.item) return NOTHING;
  const device = typeof o.device?.name === 'string' ? o.device.name : '';
  return {
    ...fromItem(o.item),
    playing: o.is_playing === true,
    position: typeof o.progress_ms === 'number' ? o.progress_ms : 0,
    duration: typeof (o.item as { duration_ms?: unknown }).duration_ms === 'number' ? ((o.item as { duration_ms: number }).duration_ms) : 0,
    elsewhere: device && device !== PLAYER_NAME ? device : '',
  };
}

export function isNoDevice(text: string): boolean {
  return /No active device|NO_ACTIVE_DEVICE/.test(text);
}

export const NO_DEVICE_TEXT = 'nothing is queued — start a track in Spotify once and this tile takes it from there';

export function playerErrorText(kind: string, message: string | undefined): string {
  if (kind === 'account') return 'Spotify Premium is needed to play in the app — this tile can still control your other devices';
  if (kind === 'authentication') return 'Spotify would not accept the sign-in — sign in again in Settings';
  return message || 'Spotify ' + kind + ' error';
}

export function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

// Minutes and two-digit seconds of milliseconds.
export function msText(ms: number): string {
  const s = Math.max(0, Math.floor((ms || 0) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
