// Failures against the real back end, in folders made for each test and checked on disk and in the
// test home's Recycle Bin: a failure names what failed, a delete goes on past an item already gone,
// the rows follow the disk after a failed action, and no action lands in a folder that is not on show.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { watchWire } from './support/wire';
import { filesTile, goTo, listDir, row, take, trashedTexts, tree } from './support/files';

const FOLDER_GONE = "That folder can't be found — it may have been moved, renamed, or deleted.";

test('a failure about an item names that item; only the folder on show gone says the folder can\'t be found', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'naming');
  tree(root, { 'src/a.txt': 'a', 'dest/x.txt': 'x', 'shown/': '' });
  const main = await filesTile(page, openWindow, signIn);
  const banner = main.locator('.files-error');
  const link = banner.getByRole('button', { name: 'Go to a known folder' });

  // A paste whose source went meanwhile.
  await goTo(main, join(root, 'src'));
  await take(main, [join(root, 'src', 'a.txt')], false);
  rmSync(join(root, 'src', 'a.txt'));
  await goTo(main, join(root, 'dest'));
  await main.getByRole('button', { name: 'Paste', exact: true }).click();
  await expect(banner).toHaveText('"a.txt" can\'t be found — it may have been moved, renamed, or deleted.');
  await expect(link).toHaveCount(0);
  expect(listDir(join(root, 'dest'))).toEqual(['x.txt']);

  // A rename of an item removed while its name was being typed.
  await row(main, join(root, 'dest', 'x.txt')).click();
  await main.keyboard.press('F2');
  await main.getByLabel('Name').fill('y');
  rmSync(join(root, 'dest', 'x.txt'));
  await main.getByLabel('Name').press('Enter');
  await expect(banner).toHaveText('"x.txt" can\'t be found — it may have been moved, renamed, or deleted.');
  await expect(link).toHaveCount(0);

  // A new folder in the folder on show, itself removed: that folder is what can't be found.
  await goTo(main, join(root, 'shown'));
  rmSync(join(root, 'shown'), { recursive: true });
  await main.keyboard.press('Control+Shift+n');
  await main.getByLabel('Name').press('Enter');
  await expect(banner).toHaveText(FOLDER_GONE + 'Go to a known folder');
});

test('a delete where one item is already gone deletes the others, names the gone one and shows the disk', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'del-gone');
  tree(dir, { 'a.txt': 'first of three', 'b.txt': 'second of three', 'c.txt': 'third of three' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await row(main, join(dir, 'a.txt')).click();
  await main.keyboard.press('Control+a');
  // Another program deletes one of them.
  rmSync(join(dir, 'b.txt'));
  await main.keyboard.press('Delete');
  await main.getByRole('dialog').getByRole('button', { name: 'Move to Recycle Bin' }).click();
  await expect(main.locator('.files-error')).toHaveText('"b.txt" can\'t be found — it may have been moved, renamed, or deleted.');
  await expect.poll(() => listDir(dir)).toEqual([]);
  expect(trashedTexts(app.dir)).toEqual(expect.arrayContaining(['first of three', 'third of three']));
  // The rows were read again, the failure notwithstanding.
  await expect(main.locator('.files-row')).toHaveCount(0);
  await expect(main.locator('.files-statusbar')).toHaveText(/^0 items/);
});

// A large selection goes to the Recycle Bin in one call, and the tile says it is working meanwhile.
test('a delete of many items is one call, and the status line tells of it until it is done', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'del-many');
  const names = Array.from({ length: 1200 }, (_, i) => `f${String(i).padStart(4, '0')}.txt`);
  tree(dir, Object.fromEntries(names.map((n) => [n, n])));
  const wire = await watchWire(page);
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await row(main, join(dir, names[0])).click();
  await main.keyboard.press('Control+a');
  const held = wire.hold('files_delete');
  await main.keyboard.press('Delete');
  await main.getByRole('dialog').getByRole('button', { name: 'Move to Recycle Bin' }).click();
  await expect(main.locator('.files-status-line')).toHaveText('Deleting 1,200 items…');
  await expect.poll(() => held.answered()).toBe(true);
  held.release();
  await expect(main.locator('.files-row')).toHaveCount(0);
  await expect(main.locator('.files-status-line')).toHaveCount(0);
  expect(listDir(dir)).toEqual([]);
  expect(wire.callsOf('files_delete')).toEqual([{ paths: names.map((n) => join(dir, n)) }]);
});

// A redo whose name was taken meanwhile changes nothing and says which name, in the back end's words.
test('a redo that finds its name taken names the item and changes nothing', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'redo-taken');
  tree(dir, { 'a.txt': 'mine' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await row(main, join(dir, 'a.txt')).click();
  await main.keyboard.press('F2');
  await main.keyboard.type('b');
  await main.keyboard.press('Enter');
  await expect.poll(() => listDir(dir)).toEqual(['b.txt']);
  await main.keyboard.press('Control+z');
  await expect.poll(() => listDir(dir)).toEqual(['a.txt']);
  writeFileSync(join(dir, 'b.txt'), 'theirs');
  await main.keyboard.press('Control+y');
  const banner = main.locator('.files-error');
  await expect(banner).toContainText('"b.txt" already exists');
  await expect(banner).not.toContainText('os error');
  expect(listDir(dir)).toEqual(['a.txt', 'b.txt']);
  expect(readFileSync(join(dir, 'b.txt'), 'utf8')).toBe('theirs');
});

test('a folder removed from disk while open: the failed action reloads it and its rows go', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'removed-open');
  tree(dir, { 'one.txt': '1', 'two.txt': '2' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await expect(main.locator('.files-row')).toHaveCount(2);
  rmSync(dir, { recursive: true });
  await main.keyboard.press('Control+Shift+n');
  await main.getByLabel('Name').press('Enter');
  await expect(main.locator('.files-error')).toHaveText(FOLDER_GONE + 'Go to a known folder');
  await expect(main.locator('.files-row')).toHaveCount(0);
  await expect(main.getByRole('button', { name: 'New Folder', exact: true })).toBeDisabled();
});

test('after a folder fails to open, nothing is pasted or made anywhere until a folder is on show', async ({ page, openWindow, signIn, app, shot }) => {
  const root = join(app.dir, 'no-folder');
  tree(root, { 'here/a.txt': 'a', 'there/': '' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'here'));
  await take(main, [join(root, 'here', 'a.txt')], false);
  // A typed address of a folder that is not there: its crumbs are on show, and nothing else is.
  await goTo(main, join(root, 'missing'));
  await expect(main.locator('.files-error')).toHaveText(FOLDER_GONE + 'Go to a known folder');
  await expect(main.locator('.files-row')).toHaveCount(0);
  const paste = main.getByRole('button', { name: 'Paste', exact: true });
  await expect(paste).toBeDisabled();
  await expect(main.getByRole('button', { name: 'New Folder', exact: true })).toBeDisabled();
  await expect(main.getByRole('button', { name: 'Upload', exact: true })).toBeDisabled();
  await shot(main, 'files-no-folder-on-show');
  await main.keyboard.press('Control+v');
  await main.keyboard.press('Control+Shift+n');
  await expect(main.getByLabel('Name')).toHaveCount(0);
  // The keys were heard: F5 reads the folder again, and it is still not there.
  await main.keyboard.press('F5');
  await expect(main.locator('.files-error')).toHaveText(FOLDER_GONE + 'Go to a known folder');
  expect(listDir(join(root, 'here'))).toEqual(['a.txt']);
  expect(listDir(root)).toEqual(['here', 'there']);
  // Once the folder is there, it opens and takes the paste.
  mkdirSync(join(root, 'missing'));
  await main.keyboard.press('F5');
  await expect(main.locator('.files-error')).toHaveCount(0);
  await expect(paste).toBeEnabled();
  await paste.click();
  await expect(row(main, join(root, 'missing', 'a.txt'))).toBeVisible();
  expect(listDir(join(root, 'here'))).toEqual(['a.txt']);
});
