// Rules of the media previews: where an item's picture size is read from, how it is written, and
// the quick look box for each kind of preview.
import type { PreviewKind } from './kinds';

// 'file': the picture loaded from the provider's file address; 'thumbnail': the thumbnail, where
// the provider's thumbnails are the whole picture; 'video': the video player's loaded metadata;
// null: no dimensions for this item.
export type DimensionsSource = 'file' | 'thumbnail' | 'video' | null;

export function dimensionsSource(
  kind: PreviewKind,
  provider: { fileAddress: ((path: string) => string) | null; wholeImages: boolean },
): DimensionsSource {
  if (kind === 'image') return provider.fileAddress ? 'file' : provider.wholeImages ? 'thumbnail' : null;
  if (kind === 'video') return provider.fileAddress ? 'video' : null;
  return null;
}

// "{width} x {height}"; null while the media tells no size (a picture without one of its own, an
// audio-only video).
export function dimensionsText(width: number, height: number): string | null {
  if (!(width > 0) || !(height > 0)) return null;
  return `${Math.round(width)} x ${Math.round(height)}`;
}

// Quick look's width: wide for what reads better large, else narrow; both within the window.
export function quickLookBox(kind: PreviewKind): { width: number; maxWidth: string } {
  // Of the window's width: the dialog is drawn over the whole window, its box as wide as this one.
  return kind === 'pdf' || kind === 'video' || kind === 'text' ? { width: 720, maxWidth: '92vw' } : { width: 420, maxWidth: '90vw' };
}

// Preview kinds that load the provider's file address.
export function loadsFileAddress(kind: PreviewKind): boolean {
  return kind === 'pdf' || kind === 'video' || kind === 'audio' || kind === 'image';
}

// The real window's media player (WebKitGTK's) reads only web and blob addresses, not the app's
// own scheme: there a player gets the file as a blob fetched from its address, which holds the
// whole file in memory, so only files up to this size are played that way.
export const MAX_BLOB_MEDIA_BYTES = 256 * 1048576;

export function playsDirectly(address: string): boolean {
  return /^(https?|blob):/i.test(address);
}

// What a player loads: 'direct' (the address itself), 'blob' (the fetched file), or null (too
// large to fetch whole: the item shows its thumbnail instead).
export function playerSource(address: string, size: number): 'direct' | 'blob' | null {
  if (playsDirectly(address)) return 'direct';
  return size <= MAX_BLOB_MEDIA_BYTES ? 'blob' : null;
}
