// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AUTOPLAY_CHECK_MS, MUTED_CHECK_MS, YouTubeTile } from '../src/tiles/youtube/YouTubeTile';
import { installBridge } from './bridge';
import { freshStorage } from './helpers';
import { writeKey } from '../src/storage';

const VIDEO = 'dQw4w9WgXcQ';

// A player that starts only when told to, and that a test can make refuse sound.
function fakeYT(opts: { playsUnmuted: boolean }) {
  const calls: string[] = [];
  let events: any;
  let state = -1;
  let muted = false;
  const fire = (s: number) => {
    state = s;
    events.onStateChange({ data: s });
  };
  (window as any).YT = {
    loaded: 1,
    Player: function (_id: string, o: any) {
      events = o.events;
      Object.assign(this, {
        playVideo: () => {
          calls.push('play' + (muted ? ':muted' : ''));
          if (opts.playsUnmuted || muted) fire(1);
        },
        pauseVideo: () => {
          calls.push('pause');
          fire(2);
        },
        seekTo: (s: number) => calls.push('seek:' + s),
        getCurrentTime: () => 0,
        getDuration: () => 300,
        getPlayerState: () => state,
        mute: () => (muted = true),
        unMute: () => (muted = false),
        isMuted: () => muted,
        getVolume: () => 100,
        setVolume: () => {},
        getVideoData: () => ({ title: 'Fake' }),
        destroy: () => calls.push('destroy'),
      });
      setTimeout(() => events.onReady({}), 0);
    },
  };
  return { calls, fire };
}

describe('the YouTube tile', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    freshStorage();
    installBridge({ velu_video_position: null, 'plugin:window|set_fullscreen': null });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete (window as any).YT;
  });

  const mount = (visible: boolean) =>
    render(<YouTubeTile id="t1" video={VIDEO} visible={visible} onControls={() => {}} onStatus={() => {}} />);

  it('off screen it does not play, and a start nobody asked for is paused again', async () => {
    const yt = fakeYT({ playsUnmuted: true });
    mount(false);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(yt.calls).not.toContain('play');
    act(() => yt.fire(1));
    expect(yt.calls).toContain('pause');
  });

  it('a start the engine refuses with sound plays muted and offers the sound button', async () => {
    const yt = fakeYT({ playsUnmuted: false });
    const view = mount(true);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(yt.calls).toEqual(['play']);
    await act(() => vi.advanceTimersByTimeAsync(AUTOPLAY_CHECK_MS));
    expect(yt.calls).toEqual(['play', 'play:muted']);
    await act(() => vi.advanceTimersByTimeAsync(MUTED_CHECK_MS));
    expect(view.getByTitle('Play with sound').textContent).toBe('🔇 Tap for sound');
  });

  it('a saved position of 3 seconds starts from the beginning; one of a minute resumes there', async () => {
    writeKey('qv.videoPositions.v1', JSON.stringify({ [VIDEO]: { t: 3, at: new Date().toISOString() } }));
    let yt = fakeYT({ playsUnmuted: true });
    mount(true);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(yt.calls.some((c) => c.startsWith('seek'))).toBe(false);
    cleanup();
    writeKey('qv.videoPositions.v1', JSON.stringify({ [VIDEO]: { t: 60, at: new Date().toISOString() } }));
    yt = fakeYT({ playsUnmuted: true });
    mount(true);
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(yt.calls).toContain('seek:60');
  });
});
