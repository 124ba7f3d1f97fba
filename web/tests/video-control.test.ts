// @vitest-environment jsdom
// The back end's video-control script (run inside browser tiles) against stand-in players: which
// film it picks, how seeks add up while the player is still seeking, volume, and the ways to fill
// the screen.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Answer = Record<string, unknown>;
type Control = (act: string, val: number) => Answer;

const source = readFileSync(resolve(__dirname, '../../src/browser/video_control.js'), 'utf8');
const control = (0, eval)(source) as Control;

interface Player {
  el: HTMLVideoElement;
  assigned: number[];
  requested: number;
}

function player(opts: { w?: number; h?: number; paused?: boolean; ended?: boolean; ready?: number; time?: number;
  duration?: number; volume?: number; muted?: boolean; seeking?: boolean } = {}): Player {
  const el = document.createElement('video');
  const p: Player = { el, assigned: [], requested: 0 };
  const state = { paused: opts.paused ?? true, time: opts.time ?? 0, volume: opts.volume ?? 1, muted: opts.muted ?? false };
  const def = (name: string, get: () => unknown, set?: (v: never) => void) =>
    Object.defineProperty(el, name, { configurable: true, get, set });
  def('clientWidth', () => opts.w ?? 640);
  def('clientHeight', () => opts.h ?? 360);
  def('paused', () => state.paused);
  def('ended', () => opts.ended ?? false);
  def('readyState', () => opts.ready ?? 4);
  def('seeking', () => opts.seeking ?? false);
  def('duration', () => opts.duration ?? NaN);
  def('currentTime', () => state.time, (v: number) => { p.assigned.push(v); state.time = v; });
  def('volume', () => state.volume, (v: number) => { state.volume = v; });
  def('muted', () => state.muted, (v: boolean) => { state.muted = v; });
  Object.assign(el, {
    play: () => { state.paused = false; return Promise.resolve(); },
    pause: () => { state.paused = true; },
    requestFullscreen: () => { p.requested += 1; return Promise.resolve(); },
  });
  document.body.appendChild(el);
  return p;
}

beforeEach(() => { document.body.innerHTML = ''; vi.useFakeTimers(); });
afterEach(() => { vi.useRealTimers(); });

describe('choosing the film', () => {
  it.each([
    ['no video at all', [], null],
    ['a small paused video is not usable', [{ w: 60, h: 60 }], null],
    ['the same video playing with data is', [{ w: 60, h: 60, paused: false, ready: 1 }], 0],
    ['a playing video wins over a larger paused one', [{ w: 1000, h: 600 }, { w: 300, h: 200, paused: false }], 1],
    ['among paused ones the largest', [{ w: 300, h: 200 }, { w: 1000, h: 600 }], 1],
    ['an ended video is not live', [{ w: 300, h: 200, paused: false, ended: true }, { w: 100, h: 100, paused: false }], 1],
  ] as const)('%s', (_name, specs, chosen) => {
    const players = specs.map((s) => player(s));
    const answer = control('probe', 0);
    if (chosen === null) {
      expect(answer).toEqual({ found: false });
      return;
    }
    expect(answer.found).toBe(true);
    expect(answer.width).toBe((specs[chosen] as { w?: number }).w);
    expect(players.every((p) => p.assigned.length === 0)).toBe(true);
  });
});

describe('actions', () => {
  it('reports the full state and changes nothing for probe or an unknown action', () => {
    player({ time: 12.5, duration: 90, volume: 0.3 });
    for (const act of ['probe', 'dance']) {
      expect(control(act, 5)).toEqual({ found: true, playing: false, was: false, time: 12.5, duration: 90, volume: 30,
        muted: false, fullscreen: false, width: 640, height: 360 });
    }
  });

  it('play, pause and toggle report what was playing before', () => {
    player({ paused: false });
    expect(control('pause', 0)).toMatchObject({ was: true, playing: false });
    expect(control('toggle', 0)).toMatchObject({ was: false, playing: true });
    expect(control('play', 0)).toMatchObject({ was: true, playing: true });
  });

  it.each([
    ['back past the start lands at 0', 10, 20, -30, 0],
    ['forward past the end stops half a second short', 10, 20, 30, 19.5],
    ['an unknown duration does not limit', 10, NaN, 30, 40],
  ])('seek: %s', (_n, time, duration, by, at) => {
    const p = player({ time, duration });
    expect(control('seek', by)).toMatchObject({ time: at });
    expect(p.assigned).toEqual([at]);
  });

  it('seeks while the player is seeking add up with one pending assignment', () => {
    const p = player({ time: 100, duration: 200, seeking: true });
    for (let i = 0; i < 4; i++) control('seek', -10);
    expect(p.assigned).toEqual([]);
    expect((p.el as unknown as { __tbxSeekTo: number }).__tbxSeekTo).toBe(60);
    vi.advanceTimersByTime(1199);
    expect(p.assigned).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(p.assigned).toEqual([60]);
    vi.advanceTimersByTime(5000);
    expect(p.assigned).toEqual([60]);
  });

  it('the seeked hook retries a target the player missed, then clears it', () => {
    const p = player({ time: 10, duration: 100 });
    control('seek', 20);
    // The player settled somewhere else: the hook assigns the target again.
    (p.el as unknown as { currentTime: number }).currentTime = 25;
    p.assigned = [];
    p.el.dispatchEvent(new Event('seeked'));
    expect(p.assigned).toEqual([30]);
    p.el.dispatchEvent(new Event('seeked'));
    expect((p.el as unknown as { __tbxSeekTo: unknown }).__tbxSeekTo).toBeNull();
  });

  it.each([
    ['up unmutes', 0.4, true, 10, 50, false, 50],
    ['down keeps muted', 0.4, true, -10, 30, true, 0],
    ['limited to 100', 0.95, false, 20, 100, false, 100],
    ['limited to 0', 0.05, false, -20, 0, false, 0],
  ])('volume: %s', (_n, volume, muted, by, level, stillMuted, reported) => {
    const p = player({ volume, muted });
    const answer = control('volume', by);
    expect(Math.round((p.el.volume as number) * 100)).toBe(level);
    expect(p.el.muted).toBe(stillMuted);
    expect(answer.volume).toBe(reported);
  });

  it('an action that throws answers found with the error', () => {
    const p = player();
    Object.assign(p.el, { pause: () => { throw new Error('no pausing here'); } });
    expect(control('pause', 0)).toEqual({ found: true, error: 'no pausing here' });
  });
});

describe('filling the screen', () => {
  function button(label: string) {
    const b = document.createElement('button');
    b.setAttribute('aria-label', label);
    b.getBoundingClientRect = () => ({ width: 24, height: 24 } as DOMRect);
    let clicks = 0;
    b.addEventListener('click', () => { clicks += 1; });
    document.body.appendChild(b);
    return () => clicks;
  }

  it("clicks the page's own full screen control", () => {
    const p = player();
    const clicks = button('Full screen (f)');
    control('fullscreen', 0);
    expect(clicks()).toBe(1);
    expect(p.requested).toBe(0);
  });

  it('never clicks an exit control: asks the video itself instead', () => {
    const p = player();
    const clicks = button('Exit full screen');
    control('fullscreen', 0);
    expect(clicks()).toBe(0);
    expect(p.requested).toBe(1);
  });

  it('stretches when the document does not become fullscreen, and unfullscreen restores the style', () => {
    const p = player();
    p.el.style.cssText = 'width: 10px;';
    control('fullscreen', 0);
    expect(p.el.hasAttribute('data-tbx-filled')).toBe(false);
    vi.advanceTimersByTime(700);
    expect(p.el.getAttribute('data-tbx-filled')).toBe('width: 10px;');
    expect(p.el.style.cssText).toContain('position: fixed');
    expect(control('probe', 0).fullscreen).toBe(true);
    // Already filled: a second request does nothing.
    control('fullscreen', 0);
    expect(p.requested).toBe(1);
    control('unfullscreen', 0);
    expect(p.el.hasAttribute('data-tbx-filled')).toBe(false);
    expect(p.el.style.cssText).toBe('width: 10px;');
  });

  it('stretches at once when the video cannot ask for fullscreen', () => {
    const p = player();
    Object.assign(p.el, { requestFullscreen: undefined });
    control('fullscreen', 0);
    expect(p.el.hasAttribute('data-tbx-filled')).toBe(true);
  });
});
