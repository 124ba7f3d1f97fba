// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MusicTile } from '../src/tiles/audio/MusicTile';
import type { MediaControls } from '../src/tiles/types';
import { installBridge } from './bridge';

const T = (name: string) => ({ name, path: '/m/' + name, dir: '/m', size: 10 });

describe('the music tile by its controls', () => {
  beforeEach(() => {
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
      return Promise.resolve();
    });
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    (URL as any).createObjectURL = vi.fn(() => 'blob:x');
    (URL as any).revokeObjectURL = vi.fn();
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it('"track three" plays the third track of the shown list; a number beyond the list does nothing', async () => {
    const bridge = installBridge({
      audio_permission: 'granted',
      audio_library: { tracks: [], truncated: false },
      audio_places: [{ label: 'Music', path: '/m' }],
      audio_list: { dir: '/m', parent: '/', folders: [], tracks: [T('a.mp3'), T('b.mp3'), T('c.flac')], truncated: false },
      audio_scan: { tracks: [], truncated: false },
      audio_bytes: new ArrayBuffer(4),
    });
    let controls: MediaControls | null = null;
    const view = render(<MusicTile onControls={(c) => (controls = c)} onStatus={() => {}} />);
    await act(async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
    await vi.waitFor(() => expect(view.container.querySelectorAll('.music-track')).toHaveLength(3));
    let r: unknown;
    await act(async () => {
      r = controls!.playIndex!(3);
    });
    expect(r).toBe(true);
    await vi.waitFor(() => expect(view.container.querySelector('.music-now-title')?.textContent).toBe('c'));
    expect(bridge.callsOf('audio_bytes')).toEqual([{ path: '/m/c.flac' }]);
    expect(controls!.playIndex!(4)).toBe(false);
    expect(bridge.callsOf('audio_bytes')).toHaveLength(1);
  });
});
