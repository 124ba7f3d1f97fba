import { describe, expect, it } from 'vitest';
import { backgroundMenuEntries } from '../src/tiles/files/menus';
import type { FileProvider } from '../src/tiles/files/provider';
import { planUndo, refusalText, TileOps, type UndoAsk } from '../src/tiles/files/undoRules';

// A provider whose calls end when the test says so.
function fakeProvider() {
  const pending: { op: string; args: unknown[]; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  const provider = {
    mode: 'local', label: 'x', hint: '', readOnly: false, fileAddress: null, wholeImages: false,
    call: (op: string, ...args: unknown[]) => new Promise((resolve, reject) => pending.push({ op, args, resolve, reject })),
  } as unknown as FileProvider;
  return { provider, pending };
}
const tick = () => new Promise((r) => setTimeout(r, 0));
const peekOf = (p: object | null) => () => Promise.resolve(p as any);
const PEEK = { undo: 'Rename "a.txt"', redo: 'Move 1 item', undoId: 'u-older', redoId: 'r-1' };

describe('undo and redo name the record the person means', () => {
  // Nothing of the tile runs: a key names the newest record; a menu the one its label showed.
  it.each([
    ['key undo', 'undo', { via: 'key' }, { id: 'u-older', label: 'Rename "a.txt"' }],
    ['key redo', 'redo', { via: 'key' }, { id: 'r-1', label: 'Move 1 item' }],
    ['menu undo', 'undo', { via: 'menu', id: 'u-shown', label: 'Copy 1 item' }, { id: 'u-shown', label: 'Copy 1 item' }],
    ['menu redo', 'redo', { via: 'menu', id: 'r-shown', label: 'New Folder' }, { id: 'r-shown', label: 'New Folder' }],
  ] as const)('%s', async (_, which, ask, plan) => {
    expect(await planUndo(which, ask as UndoAsk, new TileOps(), peekOf(PEEK))).toEqual(plan);
  });

  // A paste of this tile still runs (the back end records it only when it ends): Ctrl+Z waits
  // for it and names its record; a menu (its label was about another record) and a redo say it
  // still runs; nothing ever names the older record.
  it.each([
    ['Ctrl+Z waits for the paste and names its record', 'undo', { via: 'key' }, 'u-paste', { id: 'u-paste', label: 'the paste' }],
    ['Ctrl+Z after a paste that recorded nothing', 'undo', { via: 'key' }, null, { say: 'Nothing was undone: the paste made no change to undo.' }],
    ['the menu while the paste runs', 'undo', { via: 'menu', id: 'u-older', label: 'Copy 1 item' }, 'u-paste', { say: 'Nothing was undone: the paste is still running.' }],
    ['Ctrl+Y while the paste runs', 'redo', { via: 'key' }, 'u-paste', { say: 'Nothing was redone: the paste is still running.' }],
  ] as const)('%s', async (_, which, ask, made, plan) => {
    const { provider, pending } = fakeProvider();
    const lines: (string | null)[] = [];
    const ops = new TileOps((w) => lines.push(w));
    const tracked = ops.wrap(provider);
    const paste = tracked.call('filesCopy', ['/a/x', '/b/y'], '/dest');
    paste.catch(() => undefined);
    expect(lines).toEqual(['Pasting 2 items…']);
    let peeked = false;
    const planned = planUndo(which, ask as UndoAsk, ops, () => { peeked = true; return Promise.resolve(PEEK); });
    let settled = false;
    void planned.then(() => (settled = true));
    await tick();
    // The key's plan waits for the paste; the others answer at once.
    expect(settled).toBe(!(which === 'undo' && ask.via === 'key'));
    if (made) pending[0].resolve(made);
    else pending[0].reject('cannot copy x: No space left on device');
    expect(await planned).toEqual(plan);
    expect(peeked).toBe(false);
    // The working line went when the paste ended.
    await tick();
    expect(lines[lines.length - 1]).toBeNull();
  });

  // Operations of the tile that leave no record are not waited for; each recorded one shows its
  // working line while it runs.
  it.each([
    ['filesMove', [['/a', '/b', '/c'], '/d'], 'Pasting 3 items…'],
    ['filesDuplicate', [['/a']], 'Duplicating 1 item…'],
    ['filesRename', ['/a', 'b'], 'Renaming…'],
    ['filesMkdir', ['/d', 'n'], 'Creating the folder…'],
    ['filesList', ['/d'], null],
    ['filesDelete', [['/a']], null],
  ] as const)('%s', async (op, args, line) => {
    const { provider, pending } = fakeProvider();
    const ops = new TileOps();
    void ops.wrap(provider).call(op, ...args);
    expect(ops.current?.text ?? null).toBe(line);
    pending[0].resolve('id');
    await tick();
    expect(ops.current).toBeNull();
  });

  // A rename or a new folder answers what it made, not its record: Ctrl+Z pressed before its
  // answer came waits for it, then names the newest record by a look; one that failed undoes nothing.
  it.each([
    ['a rename that ends well', 'filesRename', { path: '/d/b.txt' }, true, { id: 'u-older', label: 'Rename "a.txt"' }],
    ['a new folder that ends well', 'filesMkdir', { path: '/d/made' }, true, { id: 'u-older', label: 'Rename "a.txt"' }],
    ['a rename that failed', 'filesRename', 'cannot rename /d/a.txt: Permission denied', false,
      { say: 'Nothing was undone: the rename made no change to undo.' }],
  ] as const)('Ctrl+Z during %s', async (_, op, answer, ok, plan) => {
    const { provider, pending } = fakeProvider();
    const ops = new TileOps();
    void ops.wrap(provider).call(op, '/d', 'x').catch(() => undefined);
    let peeked = false;
    const planned = planUndo('undo', { via: 'key' }, ops, () => { peeked = true; return Promise.resolve(PEEK); });
    await tick();
    expect(peeked).toBe(false); // not before it ended
    if (ok) pending[0].resolve(answer);
    else pending[0].reject(answer);
    expect(await planned).toEqual(plan);
    expect(peeked).toBe(ok);
  });

  // Two operations at once: Ctrl+Z waits for both and names the record of the one that ended last.
  it('waits for every running operation', async () => {
    const { provider, pending } = fakeProvider();
    const ops = new TileOps();
    const t = ops.wrap(provider);
    void t.call('filesCopy', ['/a'], '/d');
    void t.call('filesDuplicate', ['/b']);
    const planned = planUndo('undo', { via: 'key' }, ops, peekOf(PEEK));
    pending[1].resolve('u-dup');
    await tick();
    pending[0].resolve('u-copy');
    expect(await planned).toEqual({ id: 'u-copy', label: 'the paste' });
  });

  // The back end refuses a named record that is not the newest: the page says what was not done.
  it.each([
    ['undo', 'Copy 1 item', 'that action is not the next one to undo',
      'Nothing was undone: "Copy 1 item" is no longer the newest action — another window or tile acted since.'],
    ['redo', 'Move 1 item', 'that action is not the next one to redo',
      'Nothing was redone: "Move 1 item" is no longer the newest action — another window or tile acted since.'],
    ['undo', 'the paste', 'that action is not the next one to undo',
      'Nothing was undone: the paste is no longer the newest action — another window or tile acted since.'],
    ['undo', 'Copy 1 item', 'that action can no longer be undone', 'Nothing was undone: "Copy 1 item" was already undone or is too old.'],
    ['undo', null, 'that action can no longer be undone', 'Nothing was undone: that action was already undone or is too old.'],
    ['undo', 'Copy 1 item', 'cannot undo copy: Permission denied (os error 13)', null],
  ] as const)('%s of %s refused: %s', (which, label, error, text) => {
    expect(refusalText(which, label, error)).toBe(text);
  });

  // The background menu's entries carry the id that came with their label.
  it('menu entries name the record of their label', () => {
    const asked: UndoAsk[] = [];
    const noop = () => undefined;
    const entries = backgroundMenuEntries({
      canPaste: false, peek: { undo: 'Copy 1 item', redo: 'New Folder', undoId: 'u-7', redoId: 'r-3' }, showExt: true, showHidden: false,
      newFolder: noop, newTextDocument: noop, paste: noop, openTerminal: noop, undo: (a) => asked.push(a), redo: (a) => asked.push(a),
      sort: noop, toggleHidden: noop, toggleExt: noop, refresh: noop,
    });
    for (const label of ['Undo Copy 1 item', 'Redo New Folder']) {
      const e = entries.find((x) => x !== 'sep' && x.label === label);
      if (!e || e === 'sep') throw new Error(`no entry ${label}`);
      e.run?.();
    }
    expect(asked).toEqual([
      { via: 'menu', id: 'u-7', label: 'Copy 1 item' },
      { via: 'menu', id: 'r-3', label: 'New Folder' },
    ]);
  });
});
