// @vitest-environment jsdom
// The browser tile's life with the native view: opening once per address, reopening while not
// live, navigating once live, media controls while the page holds a film, and closing.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BrowserTile, liveBrowserViews, type BrowserTileProps } from '../src/tiles/web/BrowserTile';
import type { MediaControls } from '../src/tiles/types';
import { installBridge, type Answer } from './bridge';

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

function tile(answers: Record<string, Answer>, props: Partial<BrowserTileProps> = {}) {
  const bridge = installBridge({
    browser_close: null,
    browser_bounds: null,
    browser_focus: null,
    browser_mute: (a: Record<string, unknown>) => a.muted,
    browser_video: '{"found":false}',
    ...answers,
  });
  const controls: (MediaControls | null)[] = [];
  const base: BrowserTileProps = {
    id: 't1',
    url: 'example.com',
    active: false,
    stage: false,
    muted: false,
    onStatus: () => {},
    onControls: (c) => controls.push(c),
    onIntent: () => {},
    ...props,
  };
  const view = render(<BrowserTile {...base} />);
  return { bridge, controls, rerender: (p: Partial<BrowserTileProps>) => view.rerender(<BrowserTile {...base} {...p} />), view };
}

describe('BrowserTile', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a failed open shows its text in the hole; a new address reopens, and a live tile navigates instead', async () => {
    let fail = true;
    const { bridge, rerender, view } = tile({
      browser_open: (a: Record<string, unknown>) => {
        if (fail) throw new Error('bad address: empty host');
        return 'https://' + String(a.url) + '/';
      },
      browser_navigate: (a: Record<string, unknown>) => 'https://' + String(a.url) + '/',
    });
    await flush();
    // jsdom measures nothing: the view starts at 0, 0 with 1 by 1.
    expect(bridge.callsOf('browser_open')).toEqual([{ id: 't1', url: 'example.com', x: 0, y: 0, width: 1, height: 1 }]);
    expect(view.container.querySelector('.browser-hole-text')?.textContent).toBe('bad address: empty host');
    expect(liveBrowserViews()).toBe(0);

    fail = false;
    rerender({ url: 'docs.test' });
    await flush();
    await flush();
    expect(bridge.callsOf('browser_open').map((a) => a.url)).toEqual(['example.com', 'docs.test']);
    expect(view.container.querySelector('.browser-hole-text')).toBeNull();
    expect(liveBrowserViews()).toBe(1);

    rerender({ url: 'next.test' });
    await flush();
    expect(bridge.callsOf('browser_open')).toHaveLength(2);
    expect(bridge.callsOf('browser_navigate')).toEqual([{ id: 't1', url: 'next.test' }]);

    view.unmount();
    await flush();
    expect(bridge.callsOf('browser_close').length).toBeGreaterThan(0);
    expect(liveBrowserViews()).toBe(0);
  });

  it('offers media controls while the page holds a film and withdraws them when it is gone', async () => {
    let answer = '{"found":true,"playing":true,"was":false}';
    const { bridge, controls } = tile({ browser_open: 'https://example.com/', browser_video: () => answer });
    await flush();
    await flush();
    expect(bridge.callsOf('browser_video')[0]).toMatchObject({ id: 't1', action: 'probe' });
    expect(controls).toHaveLength(1);
    const c = controls[0]!;
    expect(c.isPlaying!()).toBe(true);
    c.seekBy(-10);
    c.volumeBy(5);
    c.fillOwn!(true);
    expect(c.pauseIfPlaying!()).toBe(true);
    await flush();
    expect(bridge.callsOf('browser_video').slice(1)).toMatchObject([
      { id: 't1', action: 'seek', value: -10 },
      { id: 't1', action: 'volume', value: 5 },
      { id: 't1', action: 'fullscreen' },
      { id: 't1', action: 'pause' },
    ]);
    answer = '{"found":false}';
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(controls[controls.length - 1]).toBeNull();
  });

  it('only intents for its own id with a valid video reach the canvas', async () => {
    const intents: unknown[] = [];
    const { bridge } = tile({ browser_open: 'https://example.com/' }, { onIntent: (i) => intents.push(i) });
    await flush();
    bridge.send('browser:tile-intent', { id: 'other', kind: 'open-youtube', video: 'abc', title: 'x' });
    bridge.send('browser:tile-intent', { id: 't1', kind: 'open-youtube', video: 'a b', title: 'x' });
    bridge.send('browser:tile-intent', { id: 't1', kind: 'open-youtube', video: 'abc', title: 'Hi' });
    expect(intents).toEqual([{ kind: 'open-youtube', video: 'abc', title: 'Hi' }]);
  });
});
