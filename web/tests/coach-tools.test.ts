import { describe, expect, it, vi } from 'vitest';
import { identity, parseRiotId, riotFailure, serverBase, serverRequest, signedInRecord, validSession, type Fetch } from '../src/coach/tools/server';
import { emptyState, normalise, statusText, syncBadge, toggle, toggleRefusal, untickQuestion, progressText } from '../src/coach/tools/habits';
import { HabitSync, type Change, type Lock } from '../src/coach/tools/habitSync';
import { progress, verdict } from '../src/coach/tools/prep';
import { bandFor, CATEGORIES, mulberry32, notMeasuredText, overall, partValue, scoreCategory, scoreValue, scoreWord, spread } from '../src/coach/tools/insight';

describe('coach server requests', () => {
  const answer = (status: number, text: string): Fetch => async () => ({ status, ok: status < 400, text: async () => text });

  it('sends the identity and client headers, and JSON with its content type', async () => {
    const seen: any[] = [];
    const f: Fetch = async (url, init) => (seen.push([url, init]), { status: 200, ok: true, text: async () => '{"a":1}' });
    const r = await serverRequest(f, 'https://coach.test', 'd-1', 'POST', '/api/student/prep', { label: 'x' });
    expect(r).toEqual({ ok: true, status: 200, data: { a: 1 } });
    expect(seen[0]).toEqual(['https://coach.test/api/student/prep', { method: 'POST', headers: { 'x-discord-id': 'd-1', 'x-klyme-client': 'tile', 'content-type': 'application/json' }, body: '{"label":"x"}' }]);
  });

  it.each([
    ['no identity', null, answer(200, '{}'), 'No Klyme account is set for this tile yet.'],
    ['an unreadable answer', 'd', answer(502, '<html>' + 'x'.repeat(300)), ('<html>' + 'x'.repeat(300)).slice(0, 200)],
    ['a network failure', 'd', (async () => { throw new Error('ECONNREFUSED'); }) as Fetch, 'Could not reach the Klyme server: ECONNREFUSED'],
  ])('%s', async (_n, id, f, error) => {
    const r = await serverRequest(f, 'b', id, 'GET', '/x');
    expect(r.ok).toBe(false);
    expect(r.data.error).toBe(error);
  });

  it.each([
    [new URLSearchParams('klyme=http://a.test/'), 'http://g.test', 'http://a.test'],
    [new URLSearchParams(''), 'http://g.test//', 'http://g.test'],
    [new URLSearchParams(''), undefined, 'https://site.test'],
  ])('server address %#', (q, g, out) => expect(serverBase(q, g, 'https://site.test/')).toBe(out));
});

describe('Riot accounts', () => {
  it.each([
    ['Faker#KR1', { gameName: 'Faker', tagLine: 'KR1' }],
    [' Some # Name # EUW ', { gameName: 'Some # Name', tagLine: 'EUW' }],
    ['NoTag', null],
    ['Name#', null],
    ['#TAG', null],
  ])('%j', (text, out) => expect(parseRiotId(text)).toEqual(out));

  it.each([
    [{ ok: false, status: 0, data: {}, network: 'timeout' }, 'Could not reach the Klyme server: timeout'],
    [{ ok: false, status: 503, data: {} }, 'The Klyme server has no Riot API key configured yet.'],
    [{ ok: false, status: 500, data: { error: 'Riot API key not configured' } }, 'The Klyme server has no Riot API key configured yet.'],
    [{ ok: false, status: 429, data: {} }, 'Riot is rate-limiting this key — try again shortly.'],
    [{ ok: false, status: 404, data: { error: 'No active Riot account' } }, 'No Riot account is linked yet.'],
    [{ ok: false, status: 400, data: { error: 'bad puuid' } }, 'Riot did not recognise that Riot ID — check the name and tag, or the server may have no API key.'],
    [{ ok: false, status: 418, data: { error: 'teapot' } }, 'teapot'],
    [{ ok: false, status: 500, data: {} }, 'The Klyme server answered 500.'],
  ])('failure %#', (a, text) => expect(riotFailure(a).text).toBe(text));
});

describe('identity', () => {
  const now = Date.parse('2026-12-14T12:00:00Z');
  const session = signedInRecord({ discordId: 's-1', username: 'ann' }, now - 1000);
  it.each([
    ['the query wins', { query: 'q', siteLogin: { discordId: 'site' }, session, typed: 't' }, 'q'],
    ['then the site login', { query: null, siteLogin: { discordId: 'site' }, session, typed: 't' }, 'site'],
    ['then the signed-in record', { query: null, siteLogin: null, session, typed: 't' }, 's-1'],
    ['an expired record counts as none', { query: null, siteLogin: null, session: signedInRecord({ discordId: 's-1' }, now - 25 * 3600e3), typed: ' t ' }, 't'],
    ['nothing at all', { query: null, siteLogin: null, session: { username: 'x' }, typed: '' }, null],
  ])('%s', (_n, src, out) => expect(identity(src, now)).toBe(out));

  it('a fresh record lasts 24 hours and shows the username when there is no display name', () => {
    expect(session.displayName).toBe('ann');
    expect(Date.parse(session.expiresAt) - Date.parse(session.loginTime)).toBe(24 * 3600e3);
    expect(validSession(session, now + 24 * 3600e3)).toBeNull();
  });
});

describe('habit tracker', () => {
  const fixed = () => '2026-12-14T00:00:00.000Z';
  const tickAll = (s: ReturnType<typeof emptyState>, id: string, n = 5) => {
    for (let g = 0; g < n; g++) s = toggle(s, id, g, true, fixed);
    return s;
  };

  it('refuses a later habit until the one before is 5/5', () => {
    let s = tickAll(emptyState(), 'recall', 4);
    expect(toggleRefusal(s, 'poke')).toBe('Finish “Recall from base on time” first — 4/5.');
    expect(toggleRefusal(s, 'recall')).toBeNull();
    s = toggle(s, 'recall', 4, true, fixed);
    expect(toggleRefusal(s, 'poke')).toBeNull();
    expect(statusText(s)).toBe('“Avoid unnecessary poke damage from abilities” is unlocked. That is the only one to think about now.');
  });

  it('unticking a completed habit asks, and re-locks and clears the later ones', () => {
    let s = tickAll(tickAll(emptyState(), 'recall'), 'poke', 2);
    expect(untickQuestion(s, 'recall', 1)).toBe(
      'Unticking this takes you back to 4/5, which re-locks “Avoid unnecessary poke damage from abilities” (2 ticked) and clears it.\n\nUntick anyway?',
    );
    s = toggle(s, 'recall', 1, false, fixed);
    expect(s.habits.poke.games).toEqual([false, false, false, false, false]);
    expect(s.habits.poke.unlocked).toBe(false);
    expect(statusText(s)).toBe('Working on “Recall from base on time” — 4/5.');
    expect(untickQuestion(tickAll(emptyState(), 'recall'), 'recall', 0)).toBeNull();
  });

  it('loading clears ticks of locked habits and reads nonsense as a fresh start', () => {
    const s = normalise({ v: 1, habits: { recall: { games: [true, true] }, zone: { games: [true, true, true, true, true] } } }, fixed);
    expect(s.habits.zone.games.some(Boolean)).toBe(false);
    expect(progressText(s)).toBe('2 / 15');
    expect(normalise('nonsense')).toEqual(emptyState());
  });

  it('all fifteen is the whole programme', () => {
    const s = tickAll(tickAll(tickAll(emptyState(), 'recall'), 'poke'), 'zone');
    expect(statusText(s)).toBe('All three habits, five games each. That is the whole programme — reset it when you want another run.');
    expect(s.habits.zone.completedAt).toBe(fixed());
  });

  it.each([
    ['synced', 0, 'synced'],
    ['cached', 3, 'cached · 3'],
    ['no-account', 0, 'local'],
  ] as const)('badge %s', (st, q, label) => expect(syncBadge(st, q).label).toBe(label));
});

describe('habit sync', () => {
  const fixed = () => '2026-12-14T00:00:00.000Z';
  const memory = () => {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
  };
  const serverCopy = { v: 1, habits: { recall: { games: [true, true, false, false, false] } } };
  // The send a change starts by itself, with answers that come at once.
  const settled = () => new Promise((done) => setTimeout(done, 0));

  // How the coach server answers the tick; what the tracker then shows and still has to send.
  it.each([
    ['takes it', { ok: true, status: 200, data: { state: serverCopy } }, 0, 'synced', null, 2],
    ['refuses it', { ok: false, status: 409, data: { state: serverCopy, error: 'Too late for that game.' } }, 0, 'synced', 'Too late for that game.', 2],
    ['fails', { ok: false, status: 500, data: { error: 'database is down' } }, 1, 'cached', 'database is down', 1],
    ['fails without a reason', { ok: false, status: 502, data: {} }, 1, 'cached', 'The Klyme server answered 502.', 1],
    ['cannot be reached', { ok: false, status: 0, data: { error: 'Could not reach the Klyme server: down' }, network: 'down' }, 1, 'cached', null, 1],
  ] as const)('a server that %s', async (_, answer, queued, sync, message, ticks) => {
    const sync_ = new HabitSync(memory(), async () => answer, fixed);
    sync_.apply({ kind: 'toggle', habit: 'recall', game: 0, next: true });
    await settled();
    expect(sync_.queue.length).toBe(queued);
    expect(sync_.sync).toBe(sync);
    expect(sync_.message).toBe(message);
    expect(sync_.state.habits.recall.games.filter(Boolean).length).toBe(ticks);
  });

  it('a tick the server failed to take is sent again at the next refresh, before its copy is read', async () => {
    const calls: string[] = [];
    let down = true;
    const sync = new HabitSync(
      memory(),
      async (method, path) => {
        calls.push(method + ' ' + path);
        if (path.endsWith('/toggle')) return down ? { ok: false, status: 500, data: { error: 'database is down' } } : { ok: true, status: 200, data: {} };
        return { ok: true, status: 200, data: { stored: true, state: down ? { v: 1, habits: {} } : serverCopy } };
      },
      fixed,
    );
    sync.apply({ kind: 'toggle', habit: 'recall', game: 0, next: true });
    await settled();
    await sync.refresh();
    // Still failing: the server's copy without the tick is not read over it.
    expect(calls).toEqual(['POST /api/student/habits/toggle', 'POST /api/student/habits/toggle']);
    expect(syncBadge(sync.sync, sync.queue.length).label).toBe('cached · 1');
    expect(sync.state.habits.recall.games[0]).toBe(true);
    down = false;
    await sync.refresh();
    expect(calls.slice(2)).toEqual(['POST /api/student/habits/toggle', 'GET /api/student/habits']);
    expect(sync.queue.length).toBe(0);
    expect(sync.sync).toBe('synced');
    expect(sync.message).toBeNull();
    expect(sync.state.habits.recall.games.filter(Boolean).length).toBe(2);
  });
});

describe('habit queue kept by the page', () => {
  const fixed = () => '2026-12-14T00:00:00.000Z';
  const memory = () => {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v) };
  };
  // One tracker at a time sends, as the page's lock gives it.
  const mutex = (): Lock => {
    let tail: Promise<unknown> = Promise.resolve();
    return (fn) => {
      const run = tail.then(fn);
      tail = run.catch(() => {});
      return run;
    };
  };
  // A coach server that is down until told otherwise, and that takes a while to answer.
  function coach() {
    const calls: string[] = [];
    const s = { down: true, calls };
    const request = async (_method: string, path: string, body?: unknown) => {
      await new Promise((done) => setTimeout(done, 5));
      if (path.endsWith('/toggle') || path.endsWith('/reset')) {
        calls.push(path.endsWith('/reset') ? 'reset' : JSON.stringify(body));
        return s.down ? { ok: false, status: 500, data: { error: 'database is down' } } : { ok: true, status: 200, data: {} };
      }
      return { ok: true, status: 200, data: { stored: true, state: { v: 1, habits: {} } } };
    };
    return { s, request };
  }
  const tick = (game: number): Change => ({ kind: 'toggle', habit: 'recall', game, next: true });

  // However the tracker goes (a reload, a closed tile, a restart), the next one on the same page
  // storage finds what the server has not taken and sends it.
  it.each([
    { name: 'a tick', changes: [tick(0)], sent: ['{"habit":"recall","game":0,"next":true}'] },
    { name: 'a reset after two ticks', changes: [tick(0), tick(1), { kind: 'reset' } as Change], sent: ['{"habit":"recall","game":0,"next":true}', '{"habit":"recall","game":1,"next":true}', 'reset'] },
  ])('$name the server refused is sent by the next tracker, in order', async ({ changes, sent }) => {
    const store = memory();
    const { s, request } = coach();
    const first = new HabitSync(store, request, fixed, '4242', mutex());
    for (const c of changes) first.apply(c);
    await vi.waitFor(() => expect(first.sync).toBe('cached'));
    expect(syncBadge(first.sync, first.queue.length).label).toBe(`cached · ${changes.length}`);
    s.calls.length = 0;
    s.down = false;
    const next = new HabitSync(store, request, fixed, '4242', mutex());
    expect(next.queue).toEqual(changes);
    await next.refresh();
    expect(s.calls).toEqual(sent);
    expect(next.queue).toEqual([]);
    expect(next.sync).toBe('synced');
  });

  it('two trackers at once share the queue: every change goes once, in the order it was made', async () => {
    const store = memory();
    const { s, request } = coach();
    s.down = false;
    const lock = mutex();
    const a = new HabitSync(store, request, fixed, '4242', lock);
    const b = new HabitSync(store, request, fixed, '4242', lock);
    a.apply(tick(0));
    b.apply({ kind: 'toggle', habit: 'recall', game: 0, next: false });
    a.apply(tick(1));
    await vi.waitFor(() => expect(a.queue.length + b.queue.length).toBe(0));
    await Promise.all([a.flush(), b.flush()]);
    expect(s.calls).toEqual([
      '{"habit":"recall","game":0,"next":true}',
      '{"habit":"recall","game":0,"next":false}',
      '{"habit":"recall","game":1,"next":true}',
    ]);
  });

  it('a queue for another account waits for that account', async () => {
    const store = memory();
    const { s, request } = coach();
    const mine = new HabitSync(store, request, fixed, '4242', mutex());
    mine.apply(tick(0));
    await vi.waitFor(() => expect(mine.sync).toBe('cached'));
    s.down = false;
    s.calls.length = 0;
    const other = new HabitSync(store, request, fixed, '777', mutex());
    await other.refresh();
    expect(other.queue).toEqual([]);
    expect(s.calls).toEqual([]);
    const back = new HabitSync(store, request, fixed, '4242', mutex());
    await back.refresh();
    expect(s.calls).toEqual(['{"habit":"recall","game":0,"next":true}']);
  });
});

describe('preparation', () => {
  it.each([
    [[], 'Nothing on the list. Add the first thing you want to be true before you play.', '0 / 0'],
    [[{ id: '1', label: 'a', checked: true }], 'Ready. Go and play.', '1 / 1'],
    [[{ id: '1', label: 'a', checked: true }, { id: '2', label: 'b', checked: false }], '1 to go before you are ready.', '1 / 2'],
  ])('%#', (items, v, p) => {
    expect(verdict(items)).toBe(v);
    expect(progress(items)).toBe(p);
  });
});

describe('insight scoring', () => {
  it.each([
    [0.28, 'deathsPer10', undefined, 100],
    [0.1, 'deathsPer10', undefined, 100],
    [1.25, 'deathsPer10', undefined, 0],
    [2.8, 'csPerMin', 'UTILITY', 100],
    [0.7, 'csPerMin', 'UTILITY', 0],
    [6.6, 'csPerMin', undefined, 50],
    [null, 'csPerMin', undefined, null],
  ])('%s %s (%s) scores %s', (v, m, role, out) => {
    const s = scoreValue(v, bandFor(m, role));
    expect(s == null ? s : Math.round(s)).toBe(out);
  });

  it('a measure in fewer than half of the games is not measured, and its category is re-weighted', () => {
    expect(partValue([1, null, null])).toBeNull();
    expect(partValue([1, 3, null])).toBe(2);
    const farming = CATEGORIES.find((c) => c.name === 'Farming')!;
    const c = scoreCategory(farming, { csPerMin: 9, goldPerMin: 280, goldEfficiency: null }, 3);
    expect(c.score).toBe(62.5);
    expect(c.note).toMatch(/^Computed from 80% of this category's intended weight/);
  });

  it('two games leave Consistency and Versatility unmeasured, and the overall is the mean of the rest', () => {
    const cats = CATEGORIES.map((c) => scoreCategory(c, { csPerMin: 9, goldPerMin: 520, goldEfficiency: 3, championSpread: 1 }, 2));
    expect(cats.find((c) => c.name === 'Consistency')?.note).toBe(notMeasuredText(3, 2));
    expect(notMeasuredText(3, 1)).toBe('Not measured — this needs at least 3 games, and there is 1.');
    expect(overall(cats)).toBe(100);
  });

  it.each([
    [80, 'a real strength'],
    [62, 'strong'],
    [42, 'about average'],
    [25, 'a weak spot'],
    [24.9, 'the thing to work on'],
  ])('%s is %s', (s, w) => expect(scoreWord(s)).toBe(w));

  it('spread is normalised entropy, none below two values', () => {
    expect(spread(['a'])).toBeNull();
    expect(spread(['a', 'b'])).toBeCloseTo(1);
    expect(spread(['a', 'a', '', null])).toBe(0);
  });

  it('the sample generator repeats from its seed', () => {
    const a = mulberry32(20260905);
    const b = mulberry32(20260905);
    expect([a(), a(), a()]).toEqual([b(), b(), b()]);
  });
});
