// The YouTube IFrame Player API, loaded once per page. A failed load is forgotten so the next
// tile tries again.
import { YT_WEB_HOST } from './link';

export const SCRIPT_TIMEOUT_MS = 15000;

/* eslint-disable @typescript-eslint/no-explicit-any */
export interface YTPlayer {
  playVideo(): void;
  pauseVideo(): void;
  seekTo(s: number, allowSeekAhead: boolean): void;
  getCurrentTime(): number;
  getDuration(): number;
  getPlayerState(): number;
  mute(): void;
  unMute(): void;
  isMuted(): boolean;
  getVolume(): number;
  setVolume(v: number): void;
  getVideoData?(): { title?: string };
  getOptions?(module?: string): string[];
  getOption?(module: string, option: string): any;
  setOption?(module: string, option: string, value: unknown): void;
  loadModule?(module: string): void;
  unloadModule?(module: string): void;
  destroy(): void;
}

export interface YTNamespace {
  Player: new (el: string | HTMLElement, opts: Record<string, unknown>) => YTPlayer;
}

declare global {
  interface Window {
    YT?: YTNamespace & { loaded?: number };
    onYouTubeIframeAPIReady?: () => void;
  }
}

export const STATE = { ENDED: 0, PLAYING: 1, PAUSED: 2, BUFFERING: 3 } as const;

let loading: Promise<YTNamespace> | null = null;

export function loadPlayerApi(timeoutMs = SCRIPT_TIMEOUT_MS): Promise<YTNamespace> {
  if (window.YT?.Player && window.YT.loaded) return Promise.resolve(window.YT);
  if (loading) return loading;
  loading = new Promise<YTNamespace>((resolve, reject) => {
    const before = window.onYouTubeIframeAPIReady;
    const timer = setTimeout(() => {
      loading = null;
      reject("YouTube's player API did not load");
    }, timeoutMs);
    window.onYouTubeIframeAPIReady = () => {
      clearTimeout(timer);
      try {
        before?.();
      } catch {
        /* someone else's handler */
      }
      resolve(window.YT!);
    };
    const s = document.createElement('script');
    s.src = YT_WEB_HOST + '/iframe_api';
    s.async = true;
    s.onerror = () => {
      clearTimeout(timer);
      loading = null;
      s.remove();
      reject('could not reach YouTube');
    };
    document.head.appendChild(s);
  });
  return loading;
}
