// Spotify's Web Playback SDK, loaded once per page, and the check whether this engine can play
// protected media at all (the in-page player needs it).
import { SDK_URL } from './rules';

export const SCRIPT_TIMEOUT_MS = 15000;
export const KEY_SYSTEM = 'com.widevine.alpha';

/* eslint-disable @typescript-eslint/no-explicit-any */
export interface SpotifyPlayer {
  connect(): Promise<boolean>;
  disconnect(): void;
  addListener(event: string, cb: (arg: any) => void): boolean;
  resume(): Promise<void>;
  pause(): Promise<void>;
  togglePlay(): Promise<void>;
  seek(ms: number): Promise<void>;
  setVolume(v: number): Promise<void>;
  getVolume(): Promise<number>;
  nextTrack(): Promise<void>;
  previousTrack(): Promise<void>;
  getCurrentState(): Promise<any>;
}

export interface SpotifyNamespace {
  Player: new (opts: { name: string; getOAuthToken: (cb: (token: string) => void) => void; volume: number }) => SpotifyPlayer;
}

declare global {
  interface Window {
    Spotify?: SpotifyNamespace;
    onSpotifyWebPlaybackSDKReady?: () => void;
  }
}

let loading: Promise<SpotifyNamespace> | null = null;

export function loadSdk(timeoutMs = SCRIPT_TIMEOUT_MS): Promise<SpotifyNamespace> {
  if (window.Spotify?.Player) return Promise.resolve(window.Spotify);
  if (loading) return loading;
  loading = new Promise<SpotifyNamespace>((resolve, reject) => {
    const timer = setTimeout(() => {
      loading = null;
      reject("Spotify's player did not load");
    }, timeoutMs);
    window.onSpotifyWebPlaybackSDKReady = () => {
      clearTimeout(timer);
      resolve(window.Spotify!);
    };
    const s = document.createElement('script');
    s.src = SDK_URL;
    s.async = true;
    s.onerror = () => {
      clearTimeout(timer);
      loading = null;
      s.remove();
      reject('could not reach Spotify');
    };
    document.head.appendChild(s);
  });
  return loading;
}

// Whether the engine offers the protected-media system Spotify's player needs. Without it no
// player can start in the page, and the tile stays a remote for the person's other devices.
export async function canPlayProtected(): Promise<boolean> {
  const request = (navigator as Navigator & { requestMediaKeySystemAccess?: Navigator['requestMediaKeySystemAccess'] }).requestMediaKeySystemAccess;
  if (typeof request !== 'function') return false;
  try {
    await request.call(navigator, KEY_SYSTEM, [
      { initDataTypes: ['cenc'], audioCapabilities: [{ contentType: 'audio/mp4; codecs="mp4a.40.2"' }] },
    ]);
    return true;
  } catch {
    return false;
  }
}
