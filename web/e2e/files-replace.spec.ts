// Replace in a paste's name clash, against the real back end in folders made for each test and
// checked on disk and in the test home's Recycle Bin: undoing it puts the replaced items back, from
// any page at any time, and a Replace whose paste cannot go through leaves the destination as it
// was and takes back nothing but its own paste.
import { rmSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, listDir, readText, row, take, trashedTexts, tree } from './support/files';

for (const cut of [false, true]) {
  const how = cut ? 'cut' : 'copy';
  test(`Replace after ${how}, then Ctrl+Z: the paste is taken back and the replaced item is where it was`, async ({ page, openWindow, signIn, app }) => {
    const root = join(app.dir, `replace-undo-${how}`);
    tree(root, { 'src/a.txt': 'new a', 'src/b.txt': 'new b', 'dest/a.txt': 'old a', 'dest/keep.txt': 'kept' });
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, join(root, 'src'));
    await take(main, [join(root, 'src', 'a.txt'), join(root, 'src', 'b.txt')], cut);
    await goTo(main, join(root, 'dest'));
    await main.getByRole('button', { name: 'Paste', exact: true }).click();
    await main.getByRole('dialog').getByRole('button', { name: 'Replace', exact: true }).click();
    await expect(row(main, join(root, 'dest', 'b.txt'))).toBeVisible();
    expect(readText(join(root, 'dest', 'a.txt'))).toBe('new a');
    expect(trashedTexts(app.dir)).toContain('old a');

    await main.keyboard.press('Control+z');
    await expect(row(main, join(root, 'dest', 'b.txt'))).toHaveCount(0);
    await expect.poll(() => listDir(join(root, 'dest'))).toEqual(['a.txt', 'keep.txt']);
    expect(readText(join(root, 'dest', 'a.txt'))).toBe('old a');
    expect(trashedTexts(app.dir)).not.toContain('old a');
    expect(listDir(join(root, 'src'))).toEqual(['a.txt', 'b.txt']);
    expect(readText(join(root, 'src', 'a.txt'))).toBe('new a');
    await expect(main.locator('.files-status-line')).toContainText('Undid');
    await expect(main.locator('.files-error')).toHaveCount(0);
  });
}

// A Replace checks what it pastes before it sends anything to the Recycle Bin, and when the paste
// still fails, what it sent there comes back.
test('a Replace whose source is gone leaves the destination as it was and names the source', async ({ page, openWindow, signIn, app }) => {
  const main = await filesTile(page, openWindow, signIn);
  for (const cut of [false, true]) {
    const root = join(app.dir, `replace-gone-${cut ? 'cut' : 'copy'}`);
    tree(root, { 'src/a.txt': 'new a', 'dest/a.txt': `old a ${cut}` });
    await goTo(main, join(root, 'src'));
    await take(main, [join(root, 'src', 'a.txt')], cut);
    rmSync(join(root, 'src', 'a.txt'));
    await goTo(main, join(root, 'dest'));
    await main.getByRole('button', { name: 'Paste', exact: true }).click();
    await main.getByRole('dialog').getByRole('button', { name: 'Replace', exact: true }).click();
    const banner = main.locator('.files-error');
    await expect(banner).toContainText('"a.txt" can\'t be found');
    await expect(banner.getByRole('button', { name: 'Go to a known folder' })).toHaveCount(0);
    expect(listDir(join(root, 'dest'))).toEqual(['a.txt']);
    expect(readText(join(root, 'dest', 'a.txt'))).toBe(`old a ${cut}`);
    expect(trashedTexts(app.dir)).not.toContain(`old a ${cut}`);
  }
});

test('a Replace whose paste fails part-way puts back what it replaced and takes back what it pasted', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'replace-fails');
  tree(root, { 'src/a.txt': 'new a', 'dest/a.txt': 'old a' });
  // A socket is an item that exists but is never copied: the paste stops there, after a.txt.
  const socket: Server = createServer();
  await new Promise<void>((done) => socket.listen(join(root, 'src', 's.sock'), done));
  try {
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, join(root, 'src'));
    await take(main, [join(root, 'src', 'a.txt'), join(root, 'src', 's.sock')], false);
    await goTo(main, join(root, 'dest'));
    await main.getByRole('button', { name: 'Paste', exact: true }).click();
    await main.getByRole('dialog').getByRole('button', { name: 'Replace', exact: true }).click();
    await expect(main.locator('.files-error')).toContainText('s.sock');
    await expect.poll(() => listDir(join(root, 'dest'))).toEqual(['a.txt']);
    expect(readText(join(root, 'dest', 'a.txt'))).toBe('old a');
    expect(trashedTexts(app.dir)).not.toContain('old a');
    await expect(main.locator('.files-row')).toHaveCount(1);
  } finally {
    await new Promise((done) => socket.close(done));
  }
});

// The paste and what it replaced are one record of the back end's journal: the undo that reaches it,
// however late and from whichever page, brings the replaced item back.
test('the undo of a Replace brings the old item back after a rename, a reload of the window and the undo of the rename', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'replace-late-undo');
  tree(root, { 'src/a.txt': 'new a', 'dest/a.txt': 'old a late', 'dest/other.txt': 'o' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'src'));
  await take(main, [join(root, 'src', 'a.txt')], false);
  await goTo(main, join(root, 'dest'));
  await main.getByRole('button', { name: 'Paste', exact: true }).click();
  await main.getByRole('dialog').getByRole('button', { name: 'Replace', exact: true }).click();
  await expect.poll(() => readText(join(root, 'dest', 'a.txt'))).toBe('new a');

  await row(main, join(root, 'dest', 'other.txt')).click();
  await main.keyboard.press('F2');
  await main.keyboard.type('renamed');
  await main.keyboard.press('Enter');
  await expect.poll(() => listDir(join(root, 'dest'))).toEqual(['a.txt', 'renamed.txt']);

  // The page keeps nothing of the paste: the window loaded afresh, with a new files tile, forgets
  // all it knew.
  const again = await filesTile(page, openWindow, signIn);
  await goTo(again, join(root, 'dest'));
  await again.keyboard.press('Control+z');
  await expect.poll(() => listDir(join(root, 'dest'))).toEqual(['a.txt', 'other.txt']);
  await again.keyboard.press('Control+z');
  await expect.poll(() => readText(join(root, 'dest', 'a.txt'))).toBe('old a late');
  expect(listDir(join(root, 'dest'))).toEqual(['a.txt', 'other.txt']);
  expect(trashedTexts(app.dir)).not.toContain('old a late');
  await expect(again.locator('.files-error')).toHaveCount(0);
});

test('a failed Replace takes back only its own paste: an earlier copy stays and is the next undo', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'replace-fails-own');
  tree(root, { 'src/a.txt': 'new a', 'src/earlier.txt': 'earlier', 'dest/a.txt': 'old a own' });
  const socket: Server = createServer();
  await new Promise<void>((done) => socket.listen(join(root, 'src', 's.sock'), done));
  try {
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, join(root, 'src'));
    await take(main, [join(root, 'src', 'earlier.txt')], false);
    await goTo(main, join(root, 'dest'));
    await main.keyboard.press('Control+v');
    await expect(row(main, join(root, 'dest', 'earlier.txt'))).toBeVisible();

    await goTo(main, join(root, 'src'));
    await take(main, [join(root, 'src', 'a.txt'), join(root, 'src', 's.sock')], false);
    await goTo(main, join(root, 'dest'));
    await main.keyboard.press('Control+v');
    await main.getByRole('dialog').getByRole('button', { name: 'Replace', exact: true }).click();
    await expect(main.locator('.files-error')).toContainText('s.sock');
    expect(listDir(join(root, 'dest'))).toEqual(['a.txt', 'earlier.txt']);
    expect(readText(join(root, 'dest', 'a.txt'))).toBe('old a own');
    expect(trashedTexts(app.dir)).not.toContain('earlier');

    // The earlier copy is still the newest record: Ctrl+Z takes it back.
    await main.keyboard.press('Control+z');
    await expect.poll(() => listDir(join(root, 'dest'))).toEqual(['a.txt']);
    expect(readText(join(root, 'dest', 'a.txt'))).toBe('old a own');
  } finally {
    await new Promise((done) => socket.close(done));
  }
});
