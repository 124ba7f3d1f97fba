import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from './helpers';
import { gameFigures } from '../src/coach/tools/games';
import { HabitSync, NOT_STORED } from '../src/coach/tools/habitSync';
import { emptyState, STORE_KEY, toggle } from '../src/coach/tools/habits';
import { ReminderEngine, type Voice } from '../src/coach/tools/reminderEngine';
import { formatBand, formatValue, impactIndex, insightReport, radarRadius } from '../src/coach/tools/report';
import { SAMPLE_PROFILES, SAMPLE_PUUID, sampleMatches } from '../src/coach/tools/sample';
import type { ServerAnswer } from '../src/coach/tools/server';

const ok = (data: unknown, status = 200): ServerAnswer => ({ ok: status < 400, status, data });
const down = (): ServerAnswer => ({ ok: false, status: 0, data: { error: 'Could not reach the Klyme server: refused' }, network: 'refused' });

// A scripted coach server: answers by "METHOD path", in order, and records what it was sent.
function server(script: Record<string, ServerAnswer | ServerAnswer[] | ((body: any) => ServerAnswer)>) {
  const calls: [string, unknown][] = [];
  const request = async (method: string, path: string, body?: unknown) => {
    const key = `${method} ${path}`;
    calls.push([key, body]);
    const a = script[key];
    if (typeof a === 'function') return a(body);
    if (Array.isArray(a)) return a.length > 1 ? a.shift()! : a[0];
    return a ?? ok({});
  };
  return { request, calls, sent: () => calls.map(([k]) => k) };
}

describe('insight report', () => {
  const figures = (profile: string, n: number) =>
    sampleMatches(profile, n).map((m) => gameFigures(m, SAMPLE_PUUID)!);

  it('the sample is the same for the same choice and differs between players', () => {
    expect(sampleMatches('jungler', 15)).toEqual(sampleMatches('jungler', 15));
    expect(SAMPLE_PROFILES).toHaveLength(6);
    const a = insightReport(figures('steady-mid', 15));
    const b = insightReport(figures('streaky', 15));
    expect(a.games).toBe(15);
    expect(a.overall).not.toBe(b.overall);
    // A streaky player swings more from game to game.
    expect(b.values.impactVariation!).toBeGreaterThan(a.values.impactVariation!);
  });

  it('two games leave Consistency and Versatility unmeasured and average the other six', () => {
    const r = insightReport(figures('steady-mid', 2));
    const unmeasured = r.categories.filter((c) => c.score == null).map((c) => c.name);
    expect(unmeasured).toEqual(['Consistency', 'Versatility']);
    expect(r.categories.find((c) => c.name === 'Consistency')!.note).toBe('Not measured — this needs at least 3 games, and there are 2.');
    const six = r.categories.filter((c) => c.score != null).map((c) => c.score!);
    expect(r.overall).toBe(Math.round(six.reduce((s, v) => s + v, 0) / 6));
  });

  it('a support is scored against the support bands', () => {
    const r = insightReport(figures('support', 15));
    expect(r.role).toBe('UTILITY');
    const farming = r.categories.find((c) => c.name === 'Farming')!;
    expect(farming.parts.find((p) => p.metric === 'csPerMin')!.band).toEqual([0.7, 2.8]);
  });

  it('one game’s impact weighs kill participation, damage, CS and deaths', () => {
    const g = figures('steady-mid', 1)[0];
    const top = { ...g, killParticipation: 1, damagePerMin: 5000, csPerMin: 20, deaths: 0 };
    expect(impactIndex(top, 'MIDDLE')).toBe(100);
    expect(impactIndex({ ...top, killParticipation: null, damagePerMin: null, csPerMin: null, deaths: 100 }, 'MIDDLE')).toBe(0);
  });

  it.each([
    ['killParticipation', 0.613, '61%'],
    ['championSpread', 0.5, '0.50'],
    ['goldPerMin', 1234.4, '1,234'],
    ['damagePerMin', 12.345, '12.3'],
    ['csPerMin', 7.456, '7.46'],
    ['csPerMin', null, '—'],
  ])('%s %s reads %s', (m, v, out) => expect(formatValue(m, v)).toBe(out));

  it('a reversed band says that lower is better; the radar keeps a minimum radius', () => {
    expect(formatBand('deathsPer10', [1.25, 0.28])).toEqual({ text: '1.25 → 0.28', title: 'Lower is better: the first number scores 0, the second scores 100.' });
    expect(formatBand('csPerMin', [4.2, 9]).title).toBeUndefined();
    expect(radarRadius(568, 476)).toBe(200);
    expect(radarRadius(100, 100)).toBe(40);
  });
});

describe('habit sync', () => {
  const fixed = () => '2026-12-14T00:00:00.000Z';

  it('sends the queue in order and shows the server’s copy once it has all of it', async () => {
    const serverState = toggle(toggle(emptyState(), 'recall', 0, true, fixed), 'recall', 1, true, fixed);
    const s = server({ 'POST /api/student/habits/toggle': ok({ state: serverState, rev: 3 }) });
    const store = new MemoryStorage();
    const sync = new HabitSync(store, s.request, fixed);
    sync.apply({ kind: 'toggle', habit: 'recall', game: 0, next: true });
    sync.apply({ kind: 'toggle', habit: 'recall', game: 1, next: true });
    await vi.waitFor(() => expect(sync.sync).toBe('synced'));
    expect(s.calls.map(([, b]) => b)).toEqual([
      { habit: 'recall', game: 0, next: true },
      { habit: 'recall', game: 1, next: true },
    ]);
    expect(JSON.parse(store.getItem(STORE_KEY)!).habits.recall.games.slice(0, 2)).toEqual([true, true]);
  });

  it('a refusal adopts the server’s state and reason; an unreachable server keeps the ticks cached', async () => {
    const s = server({ 'POST /api/student/habits/toggle': ok({ state: emptyState(), error: 'Another device reset this.' }, 409) });
    const sync = new HabitSync(new MemoryStorage(), s.request, fixed);
    sync.apply({ kind: 'toggle', habit: 'recall', game: 0, next: true });
    await vi.waitFor(() => expect(sync.message).toBe('Another device reset this.'));
    expect(sync.state.habits.recall.games[0]).toBe(false);

    const off = server({ 'POST /api/student/habits/toggle': down() });
    const cached = new HabitSync(new MemoryStorage(), off.request, fixed);
    cached.apply({ kind: 'toggle', habit: 'recall', game: 0, next: true });
    await vi.waitFor(() => expect(cached.sync).toBe('cached'));
    expect(cached.queue).toHaveLength(1);
    expect(cached.state.habits.recall.games[0]).toBe(true);
  });

  it('a server with nothing stored gets the browser’s ticks; no account keeps them local', async () => {
    const store = new MemoryStorage();
    store.setItem(STORE_KEY, JSON.stringify(toggle(emptyState(), 'recall', 0, true, fixed)));
    const s = server({ 'GET /api/student/habits': ok({ state: emptyState(), rev: 0, stored: false }) });
    const sync = new HabitSync(store, s.request, fixed);
    await sync.refresh();
    expect(s.sent()).toEqual(['GET /api/student/habits', 'PUT /api/student/habits']);
    expect((s.calls[1][1] as any).rev).toBe(0);
    expect(sync.state.habits.recall.games[0]).toBe(true);

    const local = new HabitSync(store, null, fixed);
    local.apply({ kind: 'toggle', habit: 'recall', game: 1, next: true });
    expect(local.sync).toBe('no-account');
    expect(local.queue).toHaveLength(0);
  });

  it('says so when the browser refuses to store the ticks', () => {
    const store = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
    const sync = new HabitSync(store, null, fixed);
    sync.apply({ kind: 'toggle', habit: 'recall', game: 0, next: true });
    expect(sync.message).toBe(NOT_STORED);
  });
});

describe('reminder engine', () => {
  beforeEach(() => vi.useFakeTimers({ now: Date.parse('2026-12-14T18:00:00Z') }));
  afterEach(() => vi.useRealTimers());

  function voice(clip: string | null = 'TVAz') {
    const heard: string[] = [];
    const v: Voice = {
      speak: async (t) => (heard.push('speak ' + t), clip),
      play: async () => void heard.push('play'),
      browserSay: (t) => void heard.push('browser ' + t),
      stop: () => void heard.push('stop'),
    };
    return { v, heard };
  }

  it('says the cue at once and then on every interval, and counts each firing on the account', async () => {
    const s = server({
      'POST /api/student/reminder/keyword': ok({ keyword: 'recall', source: 'model' }),
      'GET /api/student/reminder/state': ok({ running: true, intervalSeconds: 300, keyword: 'recall' }),
    });
    const { v, heard } = voice();
    const e = new ReminderEngine(s.request, v, new MemoryStorage());
    await e.start({ mode: 'objective', subject: 'Recall from base on time', intervalSeconds: 300 });
    expect(heard).toEqual(['speak recall', 'play']);
    expect(e.message).toBe('Running — the cue is “recall”, synthesised once and then replayed.');
    expect(e.report()).toBe('Said 1× with ElevenLabs · 1 generated, 0 replayed from cache · at 100%.');
    await vi.advanceTimersByTimeAsync(299_000);
    expect(heard.filter((h) => h === 'play')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(heard.filter((h) => h === 'play')).toHaveLength(2);
    expect(e.message).toBe('Said 2× with ElevenLabs · 1 generated, 1 replayed from cache · at 100%.');
    expect(s.sent().filter((k) => k.endsWith('/fired'))).toHaveLength(1);
    expect(e.secondsLeft()).toBe(300);
  });

  it('silencing with 2:10 left resumes with 2:10; a reminder stopped elsewhere ends here', async () => {
    const s = server({ 'GET /api/student/reminder/state': ok({ running: false }) });
    const { v } = voice(null);
    const e = new ReminderEngine(s.request, v, new MemoryStorage());
    await e.start({ mode: 'custom', subject: 'breathe', intervalSeconds: 300 });
    expect(e.message).toBe('Running — your own cue, “breathe”, synthesised once and then replayed.');
    expect(e.report()).toBe("Said 1× with the browser's voice · at 100%.");
    await vi.advanceTimersByTimeAsync(170_000);
    e.silence(true);
    expect(e.message).toBe('Silenced — nothing will be said until you switch this back on. 2:10 was left.');
    await vi.advanceTimersByTimeAsync(600_000);
    expect(e.secondsLeft()).toBe(130);
    e.silence(false);
    expect(e.message).toBe('Listening again — next in 2:10.');
    await vi.advanceTimersByTimeAsync(130_000);
    expect(e.running).toBe(false);
    expect(e.message).toBe('Stopped somewhere else — this reminder is off.');
  });

  it('without a cue word it says the whole objective, and without an account it runs in the page', async () => {
    const s = server({ 'POST /api/student/reminder/keyword': ok({ error: 'no model' }, 502) });
    const { v, heard } = voice();
    const e = new ReminderEngine(s.request, v, new MemoryStorage());
    const starting = e.start({ mode: 'objective', subject: 'Zone the opponent', intervalSeconds: 60 });
    await starting;
    expect(heard[0]).toBe('speak Zone the opponent');
    expect(e.message).toBe('Running — the Klyme server could not distil a cue word, so it says the whole objective.');
    const local = new ReminderEngine(null, voice().v, new MemoryStorage());
    await local.start({ mode: 'custom', subject: 'focus', intervalSeconds: 60 });
    await local.stop();
    expect(local.message).toMatch(/^Stopped\. Said 1×/);
  });
});
