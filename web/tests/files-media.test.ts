// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  MAX_BLOB_MEDIA_BYTES, dimensionsSource, dimensionsText, loadsFileAddress, playerSource, quickLookBox,
} from '../src/tiles/files/media';
import { PROVIDERS } from '../src/tiles/files/provider';
import type { PreviewKind } from '../src/tiles/files/kinds';

const addr = (p: string) => `addr:${p}`;

describe('where a preview reads its dimensions', () => {
  it.each([
    ['image', addr, false, 'file'],
    ['image', null, true, 'thumbnail'],
    ['image', null, false, null],
    ['video', addr, false, 'video'],
    ['video', null, true, null],
    ['pdf', addr, false, null],
    ['audio', addr, false, null],
    ['text', addr, true, null],
    ['none', addr, true, null],
  ] as const)('%s (address %s, whole thumbnails %s) -> %s', (kind, fileAddress, wholeImages, source) => {
    expect(dimensionsSource(kind as PreviewKind, { fileAddress, wholeImages })).toBe(source);
  });

  it.each([
    [1920, 1080, '1920 x 1080'],
    [1, 1, '1 x 1'],
    [0, 0, null],
    [640, 0, null],
    [NaN, 10, null],
  ])('%d x %d reads %s', (w, h, text) => expect(dimensionsText(w, h)).toBe(text));

  it.each([
    ['pdf', true], ['video', true], ['audio', true], ['image', true], ['text', false], ['none', false],
  ] as const)('%s loads the file address: %s', (kind, loads) => expect(loadsFileAddress(kind)).toBe(loads));
});

describe('players load web addresses directly, and a small file on the app scheme as a blob', () => {
  it.each([
    ['http://127.0.0.1:4000/__qv/file?token=t&path=%2Fa.webm', 10, 'direct'],
    ['HTTPS://example.test/a.mp4', MAX_BLOB_MEDIA_BYTES + 1, 'direct'],
    ['blob:quorvane://localhost/1234', 10, 'direct'],
    ['quorvane://localhost/__qv/file?token=t&path=%2Fa.webm', 10, 'blob'],
    ['quorvane://localhost/__qv/file?token=t&path=%2Fa.webm', MAX_BLOB_MEDIA_BYTES, 'blob'],
    ['quorvane://localhost/__qv/file?token=t&path=%2Fa.webm', MAX_BLOB_MEDIA_BYTES + 1, null],
  ] as const)('%s (%d bytes) -> %s', (address, size, how) => expect(playerSource(address, size)).toBe(how));
});

describe('quick look is wide for documents, videos and text', () => {
  it.each([
    ['pdf', 720, '92vw'], ['video', 720, '92vw'], ['text', 720, '92vw'],
    ['image', 420, '90vw'], ['audio', 420, '90vw'], ['none', 420, '90vw'],
  ] as const)('%s: %d px, at most %s', (kind, width, maxWidth) => expect(quickLookBox(kind)).toEqual({ width, maxWidth }));
});

describe("the local provider's file address comes from the window's bridge", () => {
  afterEach(() => void delete (window as any).__QV__);
  const local = PROVIDERS.find((p) => p.mode === 'local')!;
  const droplet = PROVIDERS.find((p) => p.mode === 'droplet')!;
  it('is the bridge address when the bridge offers one, else none', () => {
    expect(local.fileAddress).toBeNull();
    (window as any).__QV__ = { fileAddress: (p: string) => `quorvane://localhost/__qv/file?token=k&path=${encodeURIComponent(p)}` };
    expect(local.fileAddress!('/h/a b#.pdf')).toBe('quorvane://localhost/__qv/file?token=k&path=%2Fh%2Fa%20b%23.pdf');
    (window as any).__QV__ = { fileAddress: null };
    expect(local.fileAddress).toBeNull();
    expect(droplet.fileAddress).toBeNull();
  });
});
