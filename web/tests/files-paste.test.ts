import { describe, expect, it } from 'vitest';
import { clashQuestion, planPaste } from '../src/tiles/files/pastePlan';

describe('a paste plans around name clashes', () => {
  const dest = '/home/u/dest';
  const rows = [{ name: 'a.txt', path: '/home/u/dest/a.txt' }, { name: 'keep.txt', path: '/home/u/dest/keep.txt' }];
  const from = ['/home/u/src/a.txt', '/home/u/src/b.txt'];
  it.each([
    ['copy', false, null, ['a.txt'], [], from, []],
    ['skip', false, 'skip', ['a.txt'], [], ['/home/u/src/b.txt'], ['/home/u/src/a.txt']],
    ['keep both', false, 'keep', ['a.txt'], [], from, []],
    ['replace', false, 'replace', ['a.txt'], ['/home/u/dest/a.txt'], from, []],
    ['replace on a cut', true, 'replace', ['a.txt'], ['/home/u/dest/a.txt'], from, []],
  ] as const)('%s', (_, cut, choice, clashes, trash, paste, skipped) => {
    const plan = planPaste({ paths: [...from], cut, destDir: dest, rows }, choice);
    expect(plan).toEqual({ clashes, trash, paste, skipped, refused: null });
  });

  // Replace never trashes a folder that holds what is pasted, nor an item inside a folder being
  // pasted; such a clash refuses the whole Replace, and Skip and Keep Both still go ahead.
  it.each([
    ['an item pasted next to the folder it lies in', ['/p/x/x'], '/p', [{ name: 'x', path: '/p/x' }],
      'Can\'t replace "x" with an item from inside it — nothing was moved.'],
    ['a folder pasted into a folder of its own', ['/p/a'], '/p/a/b', [{ name: 'a', path: '/p/a/b/a' }],
      'Can\'t replace "a" with a folder that holds it — nothing was moved.'],
    ['a clash beside one that is fine', ['/q/ok.txt', '/p/x/x'], '/p', [{ name: 'ok.txt', path: '/p/ok.txt' }, { name: 'x', path: '/p/x' }],
      'Can\'t replace "x" with an item from inside it — nothing was moved.'],
    ['names alike but apart', ['/p/xy/x'], '/p', [{ name: 'x', path: '/p/x' }], null],
  ] as const)('replace refused: %s', (_, paths, destDir, destRows, refused) => {
    for (const cut of [false, true]) {
      const plan = planPaste({ paths: [...paths], cut, destDir, rows: [...destRows] }, 'replace');
      expect(plan.refused).toBe(refused);
      if (refused) expect([plan.trash, plan.paste]).toEqual([[], []]);
      for (const choice of ['skip', 'keep'] as const) expect(planPaste({ paths: [...paths], cut, destDir, rows: [...destRows] }, choice).refused).toBeNull();
    }
  });

  // Items pasted into their own folder never clash with themselves, so Replace cannot trash them.
  it.each([
    ['copy', false, ['/home/u/dest/a.txt']],
    ['cut', true, []],
  ] as const)('into their own folder: %s', (_, cut, paste) => {
    for (const choice of [null, 'skip', 'keep', 'replace'] as const) {
      const plan = planPaste({ paths: ['/home/u/dest/a.txt'], cut, destDir: dest + '/', rows }, choice);
      expect(plan).toEqual({ clashes: [], trash: [], paste, skipped: [], refused: null });
    }
  });

  it.each([
    [['a.txt'], '"a.txt" already exists in this folder.'],
    [['a', 'b', 'c'], '3 items already exist in this folder.'],
  ])('question %j', (names, text) => expect(clashQuestion(names)).toBe(text));
});


// Two pasted items of one name (search results from two folders) clash with each other as with a
// destination row: the dialog asks; Skip leaves the later out; Keep Both and Replace paste both
// (the back end keeps both) and Replace trashes only what the destination held.
describe('pasted items of one name clash with each other', () => {
  const dest = '/d';
  const paths = ['/one/a.txt', '/two/a.txt', '/two/b.txt'];
  it.each([
    ['no row of that name', [], null, ['a.txt'], [], paths, []],
    ['no row, skip', [], 'skip', ['a.txt'], [], ['/one/a.txt', '/two/b.txt'], ['/two/a.txt']],
    ['no row, keep both', [], 'keep', ['a.txt'], [], paths, []],
    ['no row, replace', [], 'replace', ['a.txt'], [], paths, []],
    ['a row of that name, replace', [{ name: 'a.txt', path: '/d/a.txt' }], 'replace', ['a.txt'], ['/d/a.txt'], paths, []],
    ['a row of that name, skip', [{ name: 'a.txt', path: '/d/a.txt' }], 'skip', ['a.txt'], [], ['/two/b.txt'], ['/one/a.txt', '/two/a.txt']],
  ] as const)('%s', (_, rows, choice, clashes, trash, paste, skipped) => {
    const plan = planPaste({ paths: [...paths], cut: false, destDir: dest, rows: [...rows] }, choice);
    expect(plan).toEqual({ clashes, trash, paste, skipped, refused: null });
  });
});
