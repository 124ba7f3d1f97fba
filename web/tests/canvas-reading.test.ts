import { describe, expect, it } from 'vitest';
import { isOpenableLink, parseInline, parseMarkdown } from '../src/canvas/markdown';
import { healthOf, type SessionRow } from '../src/canvas/pulse';
import { backdropColour, contrast, DARK_INK, InkCache, inkFor, LIGHT_INK, NO_IMAGE, overlay, type Sample } from '../src/canvas/ink';
import { ageOf, band, detailLine, figure, needsLoad, ratio, readCredits } from '../src/canvas/credits';

describe('markdown subset', () => {
  it('reads the block forms', () => {
    const md = [
      '# Title', '', '~~~~js', 'a < b', '```', '~~~~', '***', '| l | c | r |', '|:--|:-:|--:|', '| 1 | 2 |', '',
      '> quoted', '> more', '', '1. one', '   - nested', '     still nested', '2. two', '', 'para', 'line',
    ].join('\n');
    expect(parseMarkdown(md)).toEqual([
      { t: 'h', level: 1, c: [{ t: 'text', s: 'Title' }] },
      { t: 'code', lang: 'js', text: 'a < b\n```' },
      { t: 'hr' },
      {
        t: 'table',
        align: ['left', 'center', 'right'],
        head: [[{ t: 'text', s: 'l' }], [{ t: 'text', s: 'c' }], [{ t: 'text', s: 'r' }]],
        rows: [[[{ t: 'text', s: '1' }], [{ t: 'text', s: '2' }], []]],
      },
      { t: 'quote', c: [{ t: 'p', c: [{ t: 'text', s: 'quoted\nmore' }] }] },
      {
        t: 'list', ordered: true, start: 1,
        items: [
          [{ t: 'p', c: [{ t: 'text', s: 'one' }] },
            { t: 'list', ordered: false, start: 1, items: [[{ t: 'p', c: [{ t: 'text', s: 'nested\nstill nested' }] }]] }],
          [{ t: 'p', c: [{ t: 'text', s: 'two' }] }],
        ],
      },
      { t: 'p', c: [{ t: 'text', s: 'para\nline' }] },
    ]);
  });

  it.each([
    ['`a*b*`', [{ t: 'code', s: 'a*b*' }]],
    ['**b** __c__', [{ t: 'b', c: [{ t: 'text', s: 'b' }] }, { t: 'text', s: ' ' }, { t: 'b', c: [{ t: 'text', s: 'c' }] }]],
    ['snake_case_name', [{ t: 'text', s: 'snake_case_name' }]],
    ['an _it_ word', [{ t: 'text', s: 'an ' }, { t: 'i', c: [{ t: 'text', s: 'it' }] }, { t: 'text', s: ' word' }]],
    ['[x](https://a.test/p)', [{ t: 'link', href: 'https://a.test/p', c: [{ t: 'text', s: 'x' }] }]],
    ['see https://a.test/x.', [{ t: 'text', s: 'see ' }, { t: 'link', href: 'https://a.test/x', c: [{ t: 'text', s: 'https://a.test/x' }] }, { t: 'text', s: '.' }]],
    ['<img src=x onerror=alert(1)>', [{ t: 'text', s: '<img src=x onerror=alert(1)>' }]],
  ])('inline %j', (text, want) => expect(parseInline(text)).toEqual(want));

  it.each([
    ['https://a.test', true], ['HTTP://a.test', true], ['mailto:a@b.c', true], [' javascript:alert(1)', false],
    ['data:text/html,<b>', false], ['file:///etc/passwd', false], ['//evil.test', false], ['quorvane://x', false],
  ])('link %j opens outside: %s', (href, ok) => expect(isOpenableLink(href)).toBe(ok));

  // How deep the tree a note becomes goes: the viewer renders it recursively.
  const depthOf = (node: unknown): number => {
    if (Array.isArray(node)) return node.reduce((d: number, n) => Math.max(d, depthOf(n)), 0);
    if (node && typeof node === 'object') {
      const o = node as { c?: unknown; items?: unknown; rows?: unknown; head?: unknown };
      return 1 + Math.max(depthOf(o.c ?? []), depthOf(o.items ?? []), depthOf(o.rows ?? []), depthOf(o.head ?? []));
    }
    return 0;
  };

  // A runaway parse shows as the test's time running out (the suite's timeout catches hangs
  // only: a wall-clock bound fails on a loaded machine, where these take seconds).
  it.each([
    ['nested quotes', () => parseMarkdown('>'.repeat(20000) + ' deep')],
    ['nested lists', () => parseMarkdown('- '.repeat(5000) + 'x')],
    ['bold marks', () => parseInline('**'.repeat(50000))],
    ['unclosed links', () => parseInline('['.repeat(20000) + ']('.repeat(20000))],
    ['italic marks', () => parseInline('*a '.repeat(20000))],
    ['a wide table', () => parseMarkdown('|'.repeat(10000) + '\n|-|\n' + '|x'.repeat(10000))],
  ])('survives hostile input (%s) with a bounded depth', (_, parse) => {
    const tree = parse();
    expect(tree.length).toBeGreaterThan(0);
    expect(depthOf(tree)).toBeLessThanOrEqual(2 * 16 + 4);
  });
});

describe('progress rows', () => {
  const now = 10_000_000;
  const row = (over: Partial<SessionRow>): SessionRow => ({ key: 'p:s', who: 'S', blurb: '', where: 'host', local: false, orchestrator: false, ...over });
  const list = (n: number, done: number) => Array.from({ length: n }, (_, i) => ({ text: 't' + i, done: i < done }));

  it.each([
    ['stopped outcome', { outcome: 'Stopped: out of credit' }, 'stuck', 1, 'Stopped: out of credit'],
    ['done outcome', { outcome: 'shipped it' }, 'done', 1, 'shipped it'],
    ['husk', { vitals: { state: 'working', husk: true } }, 'stuck', null, 'no agent in this pane — it exited and left a shell'],
    ['idle long', { vitals: { state: 'working', idleMs: 1_200_000, stateAt: now - 1_000_000 } }, 'stuck', null, 'nothing for 20m — it may be stuck'],
    ['idle but recent state', { vitals: { state: 'working', idleMs: 1_200_000, stateAt: now - 60_000 } }, 'working', 0.5, 'working'],
    ['building', { startedAt: now - 5 * 60000, vitals: { state: 'working', detail: ' npm run Build ' } }, 'working', 0.75, 'npm run Build · 5m'],
    ['waiting', { vitals: { state: 'waiting' } }, 'waiting', 0.5, 'waiting for an answer'],
    ['waiting, own plan untouched', { vitals: { state: 'waiting', detail: 'ok?', checklist: list(3, 0) } }, 'waiting', null, 'ok?'],
    ['nothing yet', { startedAt: now - 2 * 3600000 - 5 * 60000 }, 'working', null, 'running · 2h 5m'],
    ['own plan of 20', { vitals: { state: 'working', checklist: list(20, 6) } }, 'working', 0.5, 'working'],
    ['other state', { startedAt: now - 10000, vitals: { state: 'idle' } }, 'working', 0.25, 'idle · just started'],
  ])('%s', (_, over, health, fraction, label) => {
    const h = healthOf(row(over as Partial<SessionRow>), now);
    expect([h.health, h.fraction, h.label]).toEqual([health, fraction, label]);
    expect(h.plan.length).toBeLessThanOrEqual(12);
  });

  it('explains a milestone estimate with what was announced', () => {
    const h = healthOf(row({ vitals: { state: 'working', detail: 'build' } }), now);
    expect(h.explanation).toContain('(started → working → building)');
    expect(h.explanation).toContain('It is at "building".');
    expect(h.plan.map((p) => p.done)).toEqual([true, true, true, false]);
  });
});

describe('ink over the wallpaper', () => {
  const flat = (c: number): Sample => ({ rgb: new Array(32 * 18 * 3).fill(c), naturalW: 1600, naturalH: 900 });
  const bg = { left: 0, top: 0, width: 1600, height: 900 };
  const el = { left: 100, top: 100, width: 400, height: 40 };

  it.each([
    ['bright wallpaper, blur 32', flat(255), 32, DARK_INK],
    ['bright wallpaper, blur 0', flat(255), 0, LIGHT_INK],
    ['dark wallpaper', flat(40), 32, LIGHT_INK],
    ['no image', null, 32, LIGHT_INK],
  ])('%s', (_, sample, blur, ink) => expect(inkFor(backdropColour(sample, el, bg, blur as number))).toBe(ink));

  it('mixes towards the shade only under little blur, and lays backgrounds over', () => {
    expect(backdropColour(flat(200), el, bg, 40)).toEqual([100, 100, 100]);
    const shaded = backdropColour(flat(200), el, bg, 0);
    expect(shaded[0]).toBeCloseTo(100 + (3 - 100) * 0.384);
    expect(backdropColour(flat(200), { left: 5000, top: 0, width: 10, height: 10 }, bg, 0)).toEqual(NO_IMAGE);
    expect(overlay([0, 0, 0], [{ rgb: [255, 255, 255], alpha: 0.5 }, { rgb: [0, 0, 0], alpha: 0.0005 }])).toEqual([127.5, 127.5, 127.5]);
    expect(contrast([255, 255, 255], [0, 0, 0])).toBeCloseTo(21);
  });

  it('loads an image once for concurrent callers and forgets a failure', async () => {
    let loads = 0;
    let fail = true;
    const cache = new InkCache(async () => {
      loads++;
      if (fail) throw new Error('tainted');
      return flat(1);
    });
    const got: (Sample | null)[] = [];
    cache.request('u', (s) => got.push(s));
    cache.request('u', (s) => got.push(s));
    await new Promise((r) => setTimeout(r, 0));
    expect([loads, got]).toEqual([1, [null, null]]);
    fail = false;
    cache.request('u', (s) => got.push(s));
    await new Promise((r) => setTimeout(r, 0));
    expect(loads).toBe(2);
    expect(got[2]).not.toBeNull();
    expect(cache.get('u')).toBe(got[2]);
  });
});

describe('credits', () => {
  it('drops providers without id or state and takes the answer time', () => {
    const a = readCredits({ at: '2026-01-01T00:00:00Z', providers: [{ id: 'a', state: 'ok' }, { id: 1, state: 'ok' }, { id: 'b' }, null] }, 5);
    expect(a.providers.map((p) => p.id)).toEqual(['a']);
    expect(a.at).toBe(Date.parse('2026-01-01T00:00:00Z'));
    expect(readCredits({}, 5).at).toBe(5);
    expect(needsLoad(null, false, 0)).toBe(true);
    expect(needsLoad({ at: 0, providers: [] }, false, 60000)).toBe(false);
    expect(needsLoad({ at: 0, providers: [] }, false, 60001)).toBe(true);
    expect(needsLoad(null, true, 0)).toBe(false);
  });

  it.each([
    [{ id: 'a', state: 'ok', balance: { remaining: 5, limit: 20, used: 15, unit: 'USD' } }, '5 USD left', 0.25, 'ok', '15 of 20 used'],
    [{ id: 'a', state: 'ok', balance: { remaining: 1, limit: 20, unit: 'credits', plan: 'pro' } }, '1 credits left', 0.05, 'low', '19 of 20 used · pro'],
    [{ id: 'a', state: 'ok', balance: { remaining: 0, limit: 20, unit: 'x' } }, '0 x left', 0, 'empty', '20 of 20 used'],
    [{ id: 'a', state: 'ok', balance: { remaining: 7, unit: 'x' } }, '7 x left', null, 'ok', ''],
    [{ id: 'a', state: 'ok', spend: { amount: 3.5, currency: 'USD', days: 30 } }, '$3.50 / 30 d', null, 'ok', ''],
    [{ id: 'a', state: 'no-key', spend: { amount: 3, currency: 'EUR', days: 7 } }, '3.00 EUR / 7 d', null, 'ok', 'no key stored'],
    [{ id: 'a', state: 'error', note: 'timed out' }, 'not queryable', null, 'ok', 'timed out'],
  ])('provider %#', (p, fig, r, b, line) => {
    expect(figure(p)).toBe(fig);
    expect(ratio(p)).toBe(r);
    expect(band(ratio(p))).toBe(b);
    expect(detailLine(p)).toBe(line);
  });

  it.each([
    [44_000, 'just now'], [46_000, '1 min ago'], [59 * 60000, '59 min ago'], [3 * 3600000, '3 h ago'], [50 * 3600000, '2 d ago'],
  ])('%i ms old reads %s', (age, text) => expect(ageOf(0, age)).toBe(text));
});
