// The System: a daily checklist and a one-off list kept on the account (system_get / system_put).
// Plain rules over the record: repair on read, ticks with streaks, adding, renaming, moving.
import type { Random } from '../games/random';

export interface DailyItem {
  id: string;
  text: string;
  done: string | null;
  streak: number;
  created: string;
}

export interface OneOff {
  id: string;
  text: string;
  done: boolean;
  completed: string | null;
  created: string;
}

export interface SystemRecord {
  v: 2;
  dailyReset: boolean;
  items: DailyItem[];
  todos: OneOff[];
}

export const TEXT_MAX = 120;
export const DEFAULT_ITEMS = ['Mindfulness session', 'Best of five'];

// The local date as year-month-day.
export function localDate(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export function dayBefore(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  return localDate(new Date(y, m - 1, d - 1));
}

export function makeId(prefix: 'h' | 't', now: number, random: Random): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return prefix + now.toString(36) + tail;
}

export interface Env {
  today: string;
  now: number;
  random: Random;
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const cut = (s: string) => s.trim().slice(0, TEXT_MAX);

// Reads the account's record, repairing what is missing. `fresh` when it has neither list and no
// version: a first start.
export function readRecord(raw: unknown, env: Env): { record: SystemRecord; fresh: boolean } {
  const o = isObj(raw) ? raw : {};
  const fresh = !Array.isArray(o.items) && !Array.isArray(o.todos) && o.v === undefined;
  const items: DailyItem[] = [];
  for (const e of Array.isArray(o.items) ? o.items : []) {
    if (!isObj(e) || typeof e.text !== 'string' || !e.text.trim()) continue;
    const streak = typeof e.streak === 'number' && Number.isFinite(e.streak) ? Math.max(0, Math.floor(e.streak)) : 0;
    items.push({
      id: typeof e.id === 'string' && e.id ? e.id : makeId('h', env.now, env.random),
      text: cut(e.text),
      done: typeof e.done === 'string' ? e.done : null,
      streak,
      created: typeof e.created === 'string' ? e.created : env.today,
    });
  }
  const todos: OneOff[] = [];
  for (const e of Array.isArray(o.todos) ? o.todos : []) {
    if (!isObj(e) || typeof e.text !== 'string' || !e.text.trim()) continue;
    todos.push({
      id: typeof e.id === 'string' && e.id ? e.id : makeId('t', env.now, env.random),
      text: cut(e.text),
      done: e.done === true,
      completed: typeof e.completed === 'string' ? e.completed : null,
      created: typeof e.created === 'string' ? e.created : env.today,
    });
  }
  return { record: { v: 2, dailyReset: o.dailyReset !== false, items, todos }, fresh };
}

export function defaultRecord(env: Env): SystemRecord {
  return {
    v: 2, dailyReset: true, todos: [],
    items: DEFAULT_ITEMS.map((text) => ({ id: makeId('h', env.now, env.random), text, done: null, streak: 0, created: env.today })),
  };
}

export function dailyDone(item: DailyItem, record: { dailyReset: boolean }, today: string): boolean {
  return record.dailyReset ? item.done === today : item.done !== null;
}

// A change to the record. Each carries what the person meant when they made it, so it can be laid
// again over a fresher copy of the record (written by another tile or device meanwhile) without
// undoing that copy's own ticks.
export type Change =
  | { kind: 'daily'; id: string; done: boolean; restore?: number }
  | { kind: 'todo'; id: string; done: boolean }
  | { kind: 'add-daily'; id: string; text: string }
  | { kind: 'add-todo'; id: string; text: string }
  | { kind: 'rename'; id: string; text: string }
  | { kind: 'move'; id: string; by: -1 | 1 }
  | { kind: 'clear-done' }
  | { kind: 'rule'; dailyReset: boolean };

// Ticks or unticks a daily item. Unticking today's tick leaves the item as it was before today —
// ticked yesterday when the streak ran through yesterday — so ticking it again the same day gives
// the streak back instead of starting it over at 1. With "Stays ticked" any set day counts as
// done, so there the untick clears the day and the page hands back the streak it remembers.
function tickDaily(item: DailyItem, record: SystemRecord, today: string, done: boolean, restore?: number): DailyItem {
  const isDone = dailyDone(item, record, today);
  if (done === isDone) return item;
  if (!done) {
    const streak = Math.max(0, item.streak - 1);
    const yesterday = dayBefore(today);
    const back = record.dailyReset && item.done === today && streak > 0 ? yesterday : null;
    return { ...item, done: back, streak };
  }
  if (restore !== undefined) return { ...item, done: today, streak: restore };
  return { ...item, done: today, streak: item.done === dayBefore(today) ? item.streak + 1 : 1 };
}

function moveWithin<T extends { id: string }>(list: T[], id: string, by: -1 | 1, movable: (x: T) => boolean): T[] {
  const i = list.findIndex((x) => x.id === id);
  if (i < 0 || !movable(list[i])) return list;
  let j = i + by;
  while (j >= 0 && j < list.length && !movable(list[j])) j += by;
  if (j < 0 || j >= list.length) return list;
  const out = list.slice();
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

// One-offs keep the open ones first, done ones at the end, each group in its order.
export function orderTodos(todos: OneOff[]): OneOff[] {
  return [...todos.filter((t) => !t.done), ...todos.filter((t) => t.done)];
}

const sameText = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function applyChange(r: SystemRecord, c: Change, env: Env): SystemRecord {
  switch (c.kind) {
    case 'daily':
      return { ...r, items: r.items.map((it) => (it.id === c.id ? tickDaily(it, r, env.today, c.done, c.restore) : it)) };
    case 'todo':
      return {
        ...r,
        todos: orderTodos(r.todos.map((t) => (t.id === c.id && t.done !== c.done ? { ...t, done: c.done, completed: c.done ? env.today : null } : t))),
      };
    case 'add-daily': {
      const text = cut(c.text);
      if (!text || r.items.some((i) => sameText(i.text, text))) return r;
      return { ...r, items: [...r.items, { id: c.id, text, done: null, streak: 0, created: env.today }] };
    }
    case 'add-todo': {
      const text = cut(c.text);
      if (!text || r.todos.some((i) => sameText(i.text, text))) return r;
      return { ...r, todos: orderTodos([...r.todos, { id: c.id, text, done: false, completed: null, created: env.today }]) };
    }
    case 'rename': {
      const text = cut(c.text);
      if (!text) return r;
      return {
        ...r,
        items: r.items.map((i) => (i.id === c.id ? { ...i, text } : i)),
        todos: r.todos.map((t) => (t.id === c.id ? { ...t, text } : t)),
      };
    }
    case 'move':
      return {
        ...r,
        items: moveWithin(r.items, c.id, c.by, () => true),
        todos: moveWithin(r.todos, c.id, c.by, (t) => !t.done),
      };
    case 'clear-done':
      return { ...r, todos: r.todos.filter((t) => !t.done) };
    case 'rule':
      return { ...r, dailyReset: c.dailyReset };
  }
}

// Whether adding a text would change the list (not empty, not already there ignoring case).
export function canAdd(list: { text: string }[], text: string): boolean {
  const t = cut(text);
  return !!t && !list.some((i) => sameText(i.text, t));
}

export function streakTitle(n: number): string {
  return n + ' day' + (n === 1 ? '' : 's') + ' in a row';
}

export function todoNote(r: SystemRecord): string {
  if (!r.todos.length) return 'no reset';
  const left = r.todos.filter((t) => !t.done).length;
  return left ? left + ' left' : 'all done';
}
