// The browser tile's rules: which intents reach the canvas, where the native view may show, and the
// texts of its hole.
import { describe, expect, it } from 'vitest';
import {
  boundsArgs,
  cutObstacles,
  holeIsShowable,
  holeText,
  hostOf,
  PopupBudget,
  readVideoAnswer,
  sameBounds,
  tileIntent,
} from '../src/tiles/web/rules';

describe('tile intents', () => {
  const long = 'x'.repeat(300);
  it.each([
    [{ kind: 'open-youtube', video: 'abc_DEF-12', title: 'Hello World' }, { kind: 'open-youtube', video: 'abc_DEF-12', title: 'Hello World' }],
    [{ kind: 'open-youtube', video: 'abc', title: long }, { kind: 'open-youtube', video: 'abc', title: 'x'.repeat(200) }],
    // Cut to 64 characters before the characters are tested.
    [{ kind: 'open-youtube', video: 'a'.repeat(64) + ' tail' }, { kind: 'open-youtube', video: 'a'.repeat(64) }],
    [{ kind: 'open-youtube', video: 'abc', title: 5 }, { kind: 'open-youtube', video: 'abc' }],
    [{ kind: 'open-youtube', video: 'a b' }, null],
    [{ kind: 'open-youtube', video: '' }, null],
    [{ kind: 'open-youtube' }, null],
    [{ kind: 'open-maps', video: 'abc' }, null],
    [null, null],
  ])('%j', (payload, expected) => {
    expect(tileIntent(payload)).toEqual(expected);
  });
});

describe('placing the native view', () => {
  const win = { width: 1000, height: 800 };
  it.each([
    ['inside', { x: 10, y: 10, width: 300, height: 200 }, true, true],
    ['document hidden', { x: 10, y: 10, width: 300, height: 200 }, false, false],
    ['2 by 2 is too small', { x: 10, y: 10, width: 2, height: 2 }, true, false],
    ['partly off the right edge', { x: 900, y: 10, width: 300, height: 200 }, true, true],
    ['wholly off screen', { x: 1000, y: 10, width: 300, height: 200 }, true, false],
    ['above the window', { x: 10, y: -300, width: 300, height: 200 }, true, false],
  ])('%s', (_n, r, docVisible, showable) => {
    expect(holeIsShowable(r, docVisible, win)).toBe(showable);
  });

  const tile = { x: 0, y: 0, width: 400, height: 300 };
  it.each([
    ['no obstacle', [], tile, true],
    ['a dialog over the lower half leaves the upper strip', [{ x: -50, y: 150, width: 600, height: 400 }], { x: 0, y: 0, width: 400, height: 150 }, true],
    ['a drawer on the right leaves the left strip', [{ x: 300, y: -10, width: 200, height: 400 }], { x: 0, y: 0, width: 300, height: 300 }, true],
    ['a backdrop over everything hides it', [{ x: -10, y: -10, width: 1000, height: 1000 }], undefined, false],
    ['a box in the middle: the largest of four strips', [{ x: 100, y: 100, width: 50, height: 50 }], { x: 150, y: 0, width: 250, height: 300 }, true],
  ])('%s', (_n, obstacles, rect, visible) => {
    const cut = cutObstacles(tile, obstacles);
    expect(cut.visible).toBe(visible);
    if (rect) expect(cut.rect).toEqual(rect);
  });

  it('sends only changes, rounded', () => {
    const a = boundsArgs({ x: 0.4, y: 1.6, width: 99.5, height: 10 }, true);
    expect(a).toEqual({ x: 0, y: 2, width: 100, height: 10, visible: true });
    expect(sameBounds(null, a)).toBe(false);
    expect(sameBounds(a, { ...a })).toBe(true);
    expect(sameBounds(a, { ...a, visible: false })).toBe(false);
  });
});

describe('texts and answers', () => {
  it.each([
    ['https://www.example.com/a?b', 'example.com'],
    ['http://127.0.0.1:8080/', '127.0.0.1:8080'],
    ['not an address', 'not an address'],
  ])('host of %s', (url, host) => expect(hostOf(url)).toBe(host));

  it('the hole shows the error, else what is being opened', () => {
    expect(holeText(null, 'https://www.example.com/')).toBe('opening example.com');
    expect(holeText('bad address: empty host', 'http://')).toBe('bad address: empty host');
  });

  it.each([
    ['{"found":true,"playing":true,"was":false}', { found: true, playing: true, was: false }],
    ['{"found":false}', { found: false, playing: false, was: false }],
    ['{"found":true,"error":"no"}', { found: false, playing: false, was: false }],
    ['not json', { found: false, playing: false, was: false }],
    [null, { found: false, playing: false, was: false }],
  ])('video answer %j', (text, answer) => expect(readVideoAnswer(text)).toEqual(answer));
});

describe('pop-up tiles per page', () => {
  type Step = ['nav', string, boolean] | ['popup', unknown];
  const popup = (id: string) => ['popup', { id, url: 'https://x.test/' }] as Step;
  const nav = (id: string, loading: boolean) => ['nav', id, loading] as Step;
  const many = (id: string, n: number) => Array.from({ length: n }, () => popup(id));
  it.each<[string, Step[], boolean[]]>([
    ['ten on one page open the first three', many('a', 10), [true, true, true, false, false, false, false, false, false, false]],
    ['each tile has its own count', [...many('a', 3), popup('b'), popup('a')], [true, true, true, true, false]],
    ['a new page starts afresh', [...many('a', 4), nav('a', true), popup('a')], [true, true, true, false, true]],
    ['a finished load is no new page', [...many('a', 3), nav('a', false), popup('a')], [true, true, true, false]],
    ['another tile loading changes nothing', [...many('a', 3), nav('b', true), popup('a')], [true, true, true, false]],
    ['payloads without an id share one count', [['popup', null], ['popup', {}], ['popup', { id: 5 }], ['popup', {}]], [true, true, true, false]],
  ])('%s', (_name, steps, expected) => {
    const budget = new PopupBudget();
    const allowed: boolean[] = [];
    for (const s of steps) {
      if (s[0] === 'nav') budget.navigated({ id: s[1], url: 'https://x.test/', loading: s[2] });
      else allowed.push(budget.allow(s[1]));
    }
    expect(allowed).toEqual(expected);
  });
});
