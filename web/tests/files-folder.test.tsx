// @vitest-environment jsdom
// The folder-loading engine on its own, over a fake disk whose answers the test holds back or lets
// go: opening, loading, coming back to a folder, and answers that arrive after the page moved on.
import { act, renderHook } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { entriesOf } from '../src/tiles/files/listing';
import type { FileProvider } from '../src/tiles/files/provider';
import { OPEN_WAIT_MS, useFolder } from '../src/tiles/files/useFolder';

// A disk of folders, each with the names it holds ("x/" a folder); a folder in `held` answers only
// when released.
function fakeDisk(tree: Record<string, string[] | 'denied'>) {
  const asked: string[] = [];
  const held = new Map<string, (() => void)[]>();
  const holding = new Set<string>();
  const listing = (dir: string) => {
    const names = tree[dir];
    if (!names) throw new Error(`${dir} is not a folder`);
    if (names === 'denied') throw new Error(`cannot open ${dir}: Permission denied (os error 13) — this app may need storage access`);
    const entry = (n: string) => ({ name: n.replace(/\/$/, ''), path: `${dir}/${n.replace(/\/$/, '')}`, dir: n.endsWith('/'), size: 1 });
    const parent = dir.lastIndexOf('/') > 0 ? dir.slice(0, dir.lastIndexOf('/')) : null;
    return { dir, parent, folders: names.filter((n) => n.endsWith('/')).map(entry), files: names.filter((n) => !n.endsWith('/')).map(entry), truncated: false };
  };
  const provider: FileProvider = {
    mode: 'local', label: 'disk', hint: '', readOnly: false, fileAddress: null, wholeImages: false,
    async call(op: string, ...args: any[]) {
      if (op === 'filesAccessState') return 'granted';
      if (op === 'filesPlaces') return [{ label: 'Home', path: '/h', kind: 'folder' }];
      if (op === 'filesVolumeFreeSpace') return [1000, 2000];
      if (op !== 'filesList') throw new Error(`unexpected ${op}`);
      const dir = args[0] as string;
      asked.push(dir);
      if (holding.has(dir)) await new Promise<void>((go) => held.set(dir, [...(held.get(dir) ?? []), go]));
      return listing(dir);
    },
  };
  return {
    provider,
    asked,
    hold: (dir: string) => holding.add(dir),
    release(dir: string) {
      holding.delete(dir);
      for (const go of held.get(dir) ?? []) go();
      held.delete(dir);
    },
  };
}

const flush = (ms = 0) => act(async () => {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(ms / 5);
});
const names = (l: { folders: { name: string }[]; files: { name: string }[] } | null) => (l ? [...l.folders, ...l.files].map((e) => e.name) : null);

function mount(tree: Record<string, string[] | 'denied'>) {
  const disk = fakeDisk(tree);
  const told: string[] = [];
  const errors: unknown[] = [];
  const cleared: null[] = [];
  // Every state the hook was drawn in: the folder on show and the folder its rows are of.
  const drawn: [string | null, string | null][] = [];
  // As the file manager passes them: the same functions on every redraw.
  const onFolder = (n: string) => void told.push(n);
  const setError = (e: null) => void cleared.push(e);
  const showError = (e: unknown) => void errors.push(e);
  const view = renderHook(() => {
    const f = useFolder({ provider: disk.provider, onFolder, onEnter: () => undefined, setError, showError });
    drawn.push([f.dir, f.listing?.dir ?? null]);
    // The file manager hands its rows back each time they change, for the focus a load asked for.
    useEffect(() => f.followRows(f.listing ? entriesOf(f.listing) : []), [f.listing]);
    return f;
  });
  return { ...disk, view, told, errors, cleared, drawn, get f() { return view.result.current; } };
}

const TREE: Record<string, string[] | 'denied'> = {
  '/h': ['a/', 'b/', 'locked/', 'slow/', 'top.txt'],
  '/h/locked': 'denied',
  '/h/a': ['x.txt', 'y.txt'],
  '/h/b': ['z.txt'],
  '/h/slow': ['late.txt'],
};

describe('the folder on show', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('starts in the first place, tells its name once its rows are drawn, and knows the free space', async () => {
    const m = mount(TREE);
    await flush(50);
    expect(m.f.ready).toBe(true);
    expect(m.f.dir).toBe('/h');
    expect(names(m.f.listing)).toEqual(['a', 'b', 'locked', 'slow', 'top.txt']);
    expect(m.f.tabs).toEqual([{ id: 1, dir: '/h', history: ['/h'], pos: 0 }]);
    expect(m.told).toEqual(['', 'h']);
    expect(m.f.freeSpace).toBe(1000);
    expect(m.asked).toEqual(['/h']);
  });

  it('an answer in time enters the folder and its rows in one redraw, asked once', async () => {
    const m = mount(TREE);
    await flush(50);
    m.drawn.length = 0;
    act(() => m.f.open('/h/a'));
    await flush(50);
    expect(m.f.dir).toBe('/h/a');
    expect(names(m.f.listing)).toEqual(['x.txt', 'y.txt']);
    // Never the new folder over the old folder's rows.
    expect(m.drawn.filter(([d, l]) => d === '/h/a' && l !== '/h/a')).toEqual([]);
    expect(m.asked).toEqual(['/h', '/h/a']);
  });

  it('a late answer shows the folder as loading, then its rows, and is still asked once', async () => {
    const m = mount(TREE);
    await flush(50);
    m.hold('/h/slow');
    act(() => m.f.open('/h/slow'));
    await flush(OPEN_WAIT_MS + 20);
    expect([m.f.dir, m.f.busy, m.f.listing?.dir]).toEqual(['/h/slow', true, '/h']);
    m.release('/h/slow');
    await flush(50);
    expect([m.f.busy, names(m.f.listing)]).toEqual([false, ['late.txt']]);
    expect(m.asked.filter((d) => d === '/h/slow')).toHaveLength(1);
  });

  it('an answer for a folder left meanwhile never replaces the rows on show', async () => {
    const m = mount(TREE);
    await flush(50);
    m.hold('/h/slow');
    act(() => m.f.open('/h/slow'));
    act(() => m.f.open('/h/b'));
    await flush(50);
    expect([m.f.dir, names(m.f.listing)]).toEqual(['/h/b', ['z.txt']]);
    // History keeps both.
    expect(m.f.tab?.history).toEqual(['/h', '/h/slow', '/h/b']);
    m.release('/h/slow');
    await flush(50);
    expect([m.f.dir, names(m.f.listing)]).toEqual(['/h/b', ['z.txt']]);
  });

  it('going up selects the folder one came from; back brings a folder\'s selection and settings back', async () => {
    const m = mount(TREE);
    await flush(50);
    act(() => m.f.open('/h/a'));
    await flush(50);
    act(() => {
      m.f.setSelected(['/h/a/y.txt']);
      m.f.setView('grid');
      m.f.setSortKey('size');
    });
    await flush(50);
    act(() => m.f.goUp());
    await flush(50);
    expect([m.f.dir, m.f.selected, m.f.view, m.f.sortKey]).toEqual(['/h', ['/h/a'], 'list', 'name']);
    expect(m.f.focus).toBe(0);
    act(() => m.f.step(-1));
    await flush(50);
    expect([m.f.dir, m.f.selected, m.f.view, m.f.sortKey]).toEqual(['/h/a', ['/h/a/y.txt'], 'grid', 'size']);
    expect(m.f.focus).toBe(1);
  });

  it('a failed load reports its error; a folder that is not there has no rows, one that cannot be read leaves them', async () => {
    const m = mount(TREE);
    await flush(50);
    act(() => m.f.reloadKeepingError());
    const before = m.cleared.length;
    await flush(50);
    expect(m.cleared.length).toBe(before);
    act(() => m.f.reload());
    await flush(50);
    expect(m.cleared.length).toBeGreaterThan(before);
    expect(m.f.here).toBe('/h');
    act(() => m.f.open('/h/locked'));
    await flush(OPEN_WAIT_MS + 50);
    expect(String(m.errors.at(-1))).toContain('Permission denied');
    expect([m.f.dir, names(m.f.listing), m.f.here]).toEqual(['/h/locked', ['a', 'b', 'locked', 'slow', 'top.txt'], null]);
    act(() => m.f.open('/h/gone'));
    await flush(OPEN_WAIT_MS + 50);
    expect(String(m.errors.at(-1))).toBe('Error: /h/gone is not a folder');
    expect([m.f.dir, m.f.listing, m.f.here, m.f.selected]).toEqual(['/h/gone', null, null, []]);
    act(() => m.f.open('/h/b'));
    await flush(50);
    expect([m.f.here, names(m.f.listing)]).toEqual(['/h/b', ['z.txt']]);
  });
});
