// Favourites, colour tags and recent files: kept in local storage, shared by every files tile on
// the page (each change tells all of them), and keyed by path alone. The in-page clipboard is
// shared the same way but lives in memory only.
import { useEffect, useState } from 'react';
import { readKey, writeKey } from '../../storage';
import { lastComponent, parentOf } from './paths';

export interface Pin { path: string; label: string }
export interface Recent { path: string; name: string; dir: string; openedAt: number }
// The in-page clipboard: its items' paths and names, whether they were cut, and the file system
// they are on (the paths mean nothing on the other one).
// What was cut or copied; `dirs` tells which items were folders, where the page knows.
export interface Clip { paths: string[]; names: string[]; dirs?: boolean[]; cut: boolean; mode: string }

export const TAGS: { id: string; label: string; color: string }[] = [
  { id: 'red', label: 'Red', color: '#ff5f57' },
  { id: 'orange', label: 'Orange', color: '#ff9f43' },
  { id: 'yellow', label: 'Yellow', color: '#ffd60a' },
  { id: 'green', label: 'Green', color: '#34c759' },
  { id: 'blue', label: 'Blue', color: '#0a84ff' },
  { id: 'purple', label: 'Purple', color: '#af52de' },
  { id: 'gray', label: 'Gray', color: '#8e8e93' },
];

function parsed<T>(key: string, ok: (v: unknown) => boolean, empty: T): T {
  try {
    const v = JSON.parse(readKey(key) ?? 'null');
    return ok(v) ? (v as T) : empty;
  } catch {
    return empty;
  }
}

class Store<T> {
  private listeners = new Set<(v: T) => void>();
  constructor(private read: () => T, private write: (v: T) => void) {}
  get(): T {
    return this.read();
  }
  set(v: T) {
    this.write(v);
    for (const l of this.listeners) l(v);
  }
  subscribe(l: (v: T) => void) {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  }
}

const isObject = (v: unknown) => !!v && typeof v === 'object' && !Array.isArray(v);

export const pinned = new Store<Pin[]>(
  () => parsed('files-pinned-v1', Array.isArray, []),
  (v) => writeKey('files-pinned-v1', JSON.stringify(v)),
);
export const tags = new Store<Record<string, string>>(
  () => parsed('files-tags-v1', isObject, {}),
  (v) => writeKey('files-tags-v1', JSON.stringify(v)),
);
export const recents = new Store<Recent[]>(
  () => parsed('files-recents-v1', Array.isArray, []),
  (v) => writeKey('files-recents-v1', JSON.stringify(v)),
);
let clipValue: Clip = { paths: [], names: [], cut: false, mode: 'local' };
export const clipboard = new Store<Clip>(() => clipValue, (v) => void (clipValue = v));

export function useStore<T>(s: Store<T>): T {
  const [v, setV] = useState(() => s.get());
  useEffect(() => s.subscribe(setV), [s]);
  return v;
}

export function pin(path: string, label = lastComponent(path)) {
  const list = pinned.get();
  if (!list.some((p) => p.path === path)) pinned.set([...list, { path, label }]);
}
export function unpin(path: string) {
  pinned.set(pinned.get().filter((p) => p.path !== path));
}
// Moves a favourite before another one.
export function movePin(path: string, before: string) {
  const list = pinned.get();
  const item = list.find((p) => p.path === path);
  if (!item || path === before) return;
  const rest = list.filter((p) => p.path !== path);
  const i = rest.findIndex((p) => p.path === before);
  rest.splice(i < 0 ? rest.length : i, 0, item);
  pinned.set(rest);
}
export function setTag(paths: string[], id: string | null) {
  const next = { ...tags.get() };
  for (const p of paths) {
    if (id) next[p] = id;
    else delete next[p];
  }
  tags.set(next);
}
export function addRecent(path: string, name: string, now = Date.now()) {
  const list = recents.get().filter((r) => r.path !== path);
  recents.set([{ path, name, dir: parentOf(path), openedAt: now }, ...list].slice(0, 30));
}
