import { describe, expect, it } from 'vitest';
import { seededRandom } from '../src/tiles/games/random';
import { applyChange, dailyDone, readRecord, type Change, type Env, type SystemRecord } from '../src/tiles/system/rules';
import { SystemStore } from '../src/tiles/system/store';

const env = (today: string): Env => ({ today, now: Date.parse(today + 'T12:00:00'), random: seededRandom(1) });
const TODAY = '2026-03-10';

function rec(items: { id: string; done: string | null; streak: number }[], dailyReset = true): SystemRecord {
  return { v: 2, dailyReset, items: items.map((i) => ({ ...i, text: i.id, created: '2026-01-01' })), todos: [] };
}

describe('daily ticks and streaks', () => {
  it.each([
    ['done yesterday: one longer', { done: '2026-03-09', streak: 4 }, true, 5],
    ['done last week: starts at 1', { done: '2026-03-01', streak: 4 }, true, 1],
    ['never done: 1', { done: null, streak: 0 }, true, 1],
    ['unticking today lowers it by one', { done: TODAY, streak: 3 }, false, 2],
    ['unticking never goes below 0', { done: TODAY, streak: 0 }, false, 0],
  ])('%s', (_n, item, done, streak) => {
    const r = applyChange(rec([{ id: 'a', ...item }]), { kind: 'daily', id: 'a', done }, env(TODAY));
    expect(r.items[0].streak).toBe(streak);
    expect(dailyDone(r.items[0], r, TODAY)).toBe(done);
  });

  it.each([
    ['a long streak', 5],
    ['a one-day streak', 1],
  ])('unticking and re-ticking the same day gives %s back', (_n, streak) => {
    let r = rec([{ id: 'a', done: TODAY, streak }]);
    r = applyChange(r, { kind: 'daily', id: 'a', done: false }, env(TODAY));
    expect(dailyDone(r.items[0], r, TODAY)).toBe(false);
    r = applyChange(r, { kind: 'daily', id: 'a', done: true }, env(TODAY));
    expect(r.items[0].streak).toBe(streak);
    expect(r.items[0].done).toBe(TODAY);
  });

  it('with "Stays ticked" a tick from last week still counts as done', () => {
    const r = rec([{ id: 'a', done: '2026-03-01', streak: 1 }], false);
    expect(dailyDone(r.items[0], r, TODAY)).toBe(true);
  });

  it('a tick laid over a fresher copy keeps that copy\'s other ticks', () => {
    const fresh = rec([{ id: 'a', done: null, streak: 0 }, { id: 'b', done: TODAY, streak: 2 }]);
    const r = applyChange(fresh, { kind: 'daily', id: 'a', done: true }, env(TODAY));
    expect(r.items.map((i) => i.done)).toEqual([TODAY, TODAY]);
  });
});

describe('reading and editing the record', () => {
  it('repairs what is missing and tells a first start', () => {
    const { record, fresh } = readRecord({ items: [{ text: 'x'.repeat(130), streak: 'many' }, { text: '  ' }, {}] }, env(TODAY));
    expect(fresh).toBe(false);
    expect(record.items).toHaveLength(1);
    expect(record.items[0].text).toHaveLength(120);
    expect(record.items[0].streak).toBe(0);
    expect(record.items[0].id).toMatch(/^h[0-9a-z]+$/);
    expect(record.todos).toEqual([]);
    expect(record.dailyReset).toBe(true);
    expect(readRecord({}, env(TODAY)).fresh).toBe(true);
    expect(readRecord({ v: 2 }, env(TODAY)).fresh).toBe(false);
  });

  it.each<[string, Change, string[]]>([
    ['adds a new text', { kind: 'add-daily', id: 'n', text: '  Read  ' }, ['a', 'b', 'Read']],
    ['ignores the same text in another case', { kind: 'add-daily', id: 'n', text: 'A' }, ['a', 'b']],
    ['ignores an empty text', { kind: 'add-daily', id: 'n', text: '   ' }, ['a', 'b']],
    ['moves down one place', { kind: 'move', id: 'a', by: 1 }, ['b', 'a']],
    ['does not move past the end', { kind: 'move', id: 'b', by: 1 }, ['a', 'b']],
    ['renames to a non-empty text', { kind: 'rename', id: 'a', text: 'alpha' }, ['alpha', 'b']],
    ['keeps the name for an empty one', { kind: 'rename', id: 'a', text: ' ' }, ['a', 'b']],
  ])('daily list: %s', (_n, change, texts) => {
    const r = applyChange(rec([{ id: 'a', done: null, streak: 0 }, { id: 'b', done: null, streak: 0 }]), change, env(TODAY));
    expect(r.items.map((i) => i.text)).toEqual(texts);
  });

  it('one-offs: ticking sends them to the end, moves stay among the open ones, clear removes the done', () => {
    let r: SystemRecord = { v: 2, dailyReset: true, items: [], todos: [] };
    for (const t of ['one', 'two', 'three']) r = applyChange(r, { kind: 'add-todo', id: t, text: t }, env(TODAY));
    r = applyChange(r, { kind: 'todo', id: 'one', done: true }, env(TODAY));
    expect(r.todos.map((t) => t.text)).toEqual(['two', 'three', 'one']);
    expect(r.todos[2].completed).toBe(TODAY);
    r = applyChange(r, { kind: 'move', id: 'three', by: 1 }, env(TODAY));
    expect(r.todos.map((t) => t.text)).toEqual(['two', 'three', 'one']);
    r = applyChange(r, { kind: 'move', id: 'three', by: -1 }, env(TODAY));
    expect(r.todos.map((t) => t.text)).toEqual(['three', 'two', 'one']);
    r = applyChange(r, { kind: 'clear-done' }, env(TODAY));
    expect(r.todos.map((t) => t.text)).toEqual(['three', 'two']);
  });
});

// A platform copy of the record that two stores (two windows) read and write.
function account(initial: SystemRecord) {
  let stored: unknown = JSON.parse(JSON.stringify(initial));
  return {
    puts: 0,
    systemGet: async () => JSON.parse(JSON.stringify(stored)),
    async systemPut(s: unknown) {
      this.puts++;
      stored = JSON.parse(JSON.stringify(s));
    },
    stored: () => stored as SystemRecord,
  };
}

const clock = { now: () => Date.parse(TODAY + 'T12:00:00'), setTimeout: () => 0, clearTimeout: () => {} } as never;

describe('the shared store', () => {
  it('two windows ticking different items both keep their ticks', async () => {
    const acc = account(rec([{ id: 'a', done: null, streak: 0 }, { id: 'b', done: null, streak: 0 }]));
    const one = new SystemStore(acc, clock);
    const two = new SystemStore(acc, clock);
    await Promise.all([one.load(), two.load()]);
    one.tickDaily('a');
    two.tickDaily('b');
    await one.flush();
    await two.flush();
    expect(acc.stored().items.map((i) => i.done)).toEqual([TODAY, TODAY]);
  });

  it('unticking and re-ticking with "Stays ticked" gives the streak back', async () => {
    const acc = account(rec([{ id: 'a', done: TODAY, streak: 6 }], false));
    const s = new SystemStore(acc, clock);
    await s.load();
    s.tickDaily('a');
    expect(s.current().record!.items[0]).toMatchObject({ done: null, streak: 5 });
    s.tickDaily('a');
    await s.flush();
    expect(acc.stored().items[0]).toMatchObject({ done: TODAY, streak: 6 });
  });

  it('a fresh account gets the two default items, written at once; a failed write says so and keeps the change', async () => {
    const acc = account({} as SystemRecord);
    const s = new SystemStore(acc, clock);
    await s.load();
    expect(s.current().record!.items.map((i) => i.text)).toEqual(['Mindfulness session', 'Best of five']);
    expect(acc.puts).toBe(1);
    acc.systemPut = async () => {
      throw 'HTTP 500: fake failure';
    };
    s.tickDaily(s.current().record!.items[0].id);
    await s.flush();
    expect(s.current().saveError).toBe('Not saved — HTTP 500: fake failure');
    expect(s.current().record!.items[0].done).toBe(TODAY);
  });
});
