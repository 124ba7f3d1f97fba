// The canvas's wallpaper and its blur, from the assistant's state.
import type { CSSProperties } from 'react';
import type { VeluState } from './tiles';

export const BG_KEY = 'tbx-canvas-bg';
export const BLUR_KEY = 'tbx-canvas-blur';
export const DEFAULT_BLUR = 32;

// The image the state names: a URL, empty text for the theme's own image, or null while the state
// names none (or names a platform image before the base address is known).
export function resolveBackground(state: VeluState | null, baseUrl: string | null): string | null {
  if (!state || typeof state.background !== 'string' || !state.background || !Array.isArray(state.backgrounds)) return null;
  const entry = state.backgrounds.find((b) => b && b.id === state.background);
  if (entry && !entry.builtin && typeof entry.path === 'string' && entry.path) {
    return baseUrl ? baseUrl + entry.path : null;
  }
  return '';
}

export function clampBlur(v: unknown): number | null {
  if (typeof v !== 'number' || !Number.isFinite(v)) return null;
  return Math.min(100, Math.max(0, Math.round(v)));
}

export function readBlur(text: string | null): number {
  const n = text === null ? NaN : Number(text);
  return clampBlur(n) ?? DEFAULT_BLUR;
}

// A quoted CSS url(): the address can never close the string or the function early.
export function cssUrl(url: string): string {
  const escaped = url.replace(/[\\"]/g, (c) => '\\' + c).replace(/[\u0000-\u001f\u007f]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ');
  return `url("${escaped}")`;
}

export function backgroundStyle(url: string, blur: number): CSSProperties {
  return {
    backgroundImage: url ? cssUrl(url) : 'var(--img-space)',
    filter: `blur(${blur * 0.28}px) brightness(0.5) saturate(0.95)`,
  };
}
