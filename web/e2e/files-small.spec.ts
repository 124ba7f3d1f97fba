// Smaller things of the files tile, against the real back end in folders made for each test and
// checked on disk and in the test home's Recycle Bin: a drag inside the tile packs nothing, rows of
// a folder opened in place take the keys, Escape closes every dialog, the status line tells of the
// latest action only, a restore where one name is taken, the gallery's arrows, and what an archive
// left out.
import type { Page } from '@playwright/test';
import { existsSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { dialogHidden } from './support/files-checks';
import { filesTile, goTo, hideDrawer, listDir, readText, row, showDrawer, take, trashedTexts, tree } from './support/files';
import { watchWire } from './support/wire';

// Fires a drag of a row as the browser would: its start, then (optionally) leaving the tile or a
// drop on another row, then its end.
async function dragRow(main: Page, from: string, how: { onto?: string; leave?: boolean; ctrl?: boolean }) {
  await main.locator('.files-manager').evaluate((tile, { from, onto, leave, ctrl }) => {
    const source = tile.querySelector(`.files-row[data-path="${from}"]`)!;
    const dt = new DataTransfer();
    source.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true }));
    if (leave) {
      const r = tile.getBoundingClientRect();
      tile.dispatchEvent(new DragEvent('dragleave', { dataTransfer: dt, bubbles: true, clientX: r.right + 40, clientY: r.top + 10 }));
    }
    if (onto) {
      const target = tile.querySelector(`.files-row[data-path="${onto}"]`)!;
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true, ctrlKey: ctrl }));
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true, ctrlKey: ctrl }));
    }
    source.dispatchEvent(new DragEvent('dragend', { dataTransfer: dt, bubbles: true }));
  }, { from, onto: how.onto ?? null, leave: !!how.leave, ctrl: !!how.ctrl });
}

const dragZips = (tmp: string) => readdirSync(tmp).filter((n) => n.startsWith('tembrix-drag-'));

test('a folder dragged onto a folder inside the tile packs no archive; one made for a drag that went nowhere is removed', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'in-tile');
  tree(root, { 'album/song.txt': 'la la', 'target/': '', 'copies/': '' });
  const wire = await watchWire(page);
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, root);
  // The temporary folder is known once a drag carries an archive's download line.
  await expect.poll(() => row(main, join(root, 'album')).evaluate((el) => {
    const dt = new DataTransfer();
    el.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true }));
    el.dispatchEvent(new DragEvent('dragend', { dataTransfer: dt, bubbles: true }));
    return dt.getData('DownloadURL');
  })).toMatch(/^application\/zip:album\.zip:/);

  // Copied (Ctrl) onto a folder row: the copy is made, no archive is.
  await dragRow(main, join(root, 'album'), { onto: join(root, 'copies'), ctrl: true });
  await expect.poll(() => existsSync(join(root, 'copies', 'album', 'song.txt'))).toBe(true);
  // Moved onto a folder row.
  await dragRow(main, join(root, 'album'), { onto: join(root, 'target') });
  await expect.poll(() => listDir(join(root, 'target'))).toEqual(['album']);
  await expect(row(main, join(root, 'album'))).toHaveCount(0);
  expect(wire.callsOf('files_zip_entry_to')).toEqual([]);
  expect(dragZips(app.dir)).toEqual([]);

  // Out of the tile and back to nowhere: the archive packed on the way out is removed.
  await goTo(main, join(root, 'target'));
  await dragRow(main, join(root, 'target', 'album'), { leave: true });
  await expect.poll(() => wire.callsOf('files_zip_entry_to').length).toBe(1);
  await expect.poll(() => wire.callsOf('files_delete_permanent').length).toBe(1);
  await expect.poll(() => dragZips(app.dir)).toEqual([]);
  expect(listDir(join(root, 'target'))).toEqual(['album']);
  expect(readText(join(root, 'target', 'album', 'song.txt'))).toBe('la la');
});

test('rows of a folder opened in place are what Delete, Ctrl+C and F2 act on', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'nested');
  tree(root, { 'box/one.txt': 'nested one', 'box/two.txt': 'nested two', 'top.txt': 't' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, root);
  await row(main, join(root, 'box')).getByTitle('Expand').click();
  const child = (name: string) => main.locator(`.files-row.child[data-path="${join(root, 'box', name)}"]`);
  await child('one.txt').click();
  await main.keyboard.press('Control+c');
  await expect(main.locator('.files-status-line')).toHaveText('Copied 1 item');
  await expect(main.getByRole('button', { name: 'Paste', exact: true })).toHaveAttribute('title', 'Paste one.txt');

  await main.keyboard.press('Delete');
  await expect(main.getByRole('dialog')).toContainText('Move "one.txt" to the Recycle Bin?');
  await main.getByRole('dialog').getByRole('button', { name: 'Move to Recycle Bin' }).click();
  await expect.poll(() => listDir(join(root, 'box'))).toEqual(['two.txt']);
  expect(trashedTexts(app.dir)).toContain('nested one');

  await child('two.txt').click();
  await main.keyboard.press('F2');
  await expect(main.getByLabel('Name')).toHaveValue('two');
  await main.getByLabel('Name').fill('deux');
  await main.getByLabel('Name').press('Enter');
  await expect.poll(() => listDir(join(root, 'box'))).toEqual(['deux.txt']);
  expect(listDir(root)).toEqual(['box', 'top.txt']);
});

// Every dialog of the tile closes on Escape, and nothing it would have done is done.
const DIALOGS: [string, (main: Page, dir: string) => Promise<void>][] = [
  ['Get Info', async (main, dir) => {
    await row(main, join(dir, 'a.txt')).click({ button: 'right' });
    await main.getByRole('menuitem', { name: 'Get Info', exact: true }).click();
  }],
  ['Get Info of two items', async (main, dir) => {
    await row(main, join(dir, 'a.txt')).click();
    await row(main, join(dir, 'b.txt')).click({ modifiers: ['Control'] });
    await main.keyboard.press('Alt+Enter');
  }],
  ['the delete question', async (main, dir) => {
    await row(main, join(dir, 'a.txt')).click();
    await main.keyboard.press('Delete');
  }],
  ['the name clash', async (main, dir) => {
    await take(main, [join(dir, 'a.txt')], false);
    await goTo(main, join(dir, 'other'));
    await main.getByRole('button', { name: 'Paste', exact: true }).click();
  }],
  ['batch rename', async (main, dir) => {
    await row(main, join(dir, 'a.txt')).click();
    await row(main, join(dir, 'b.txt')).click({ modifiers: ['Control'] });
    await main.keyboard.press('F2');
  }],
  ['the question before opening a script', async (main, dir) => {
    await row(main, join(dir, 'run.sh')).dblclick();
  }],
  ['quick look', async (main, dir) => {
    await row(main, join(dir, 'a.txt')).click();
    await main.keyboard.press('Space');
  }],
  ['the question before changing an extension', async (main, dir) => {
    await row(main, join(dir, 'a.txt')).click();
    await main.keyboard.press('F2');
    await main.getByLabel('Name').fill('a.pdf');
    await main.getByLabel('Name').press('Enter');
  }],
];
for (const [k, [name, openIt]] of DIALOGS.entries()) {
  test(`Escape closes ${name}`, async ({ page, openWindow, signIn, app }) => {
    const dir = join(app.dir, `esc-${k}`);
    tree(dir, { 'a.txt': 'a', 'b.txt': 'b', 'run.sh': 'echo', 'other/a.txt': 'other a' });
    const wire = await watchWire(page);
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, dir);
    await openIt(main, dir);
    await expect(main.getByRole('dialog')).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(main.getByRole('dialog')).toHaveCount(0);
    // The tile has the keys again.
    await main.keyboard.press('Control+Shift+n');
    await expect(main.getByLabel('Name')).toHaveValue('New Folder');
    await main.keyboard.press('Escape');
    expect(listDir(dir)).toEqual(['a.txt', 'b.txt', 'other', 'run.sh']);
    expect(listDir(join(dir, 'other'))).toEqual(['a.txt']);
    for (const cmd of ['files_open', 'files_delete', 'files_rename', 'files_batch_rename', 'files_copy']) expect(wire.callsOf(cmd), cmd).toEqual([]);
  });
}

test('the status line tells of the latest action only', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'status');
  tree(dir, { 'a.txt': 'a', 'b.txt': 'b' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  const line = main.locator('.files-status-line');
  await take(main, [join(dir, 'a.txt')], false);
  // A rename says nothing when it goes through: the copy's line is gone.
  await main.keyboard.press('F2');
  await main.getByLabel('Name').fill('c');
  await main.getByLabel('Name').press('Enter');
  await expect(row(main, join(dir, 'c.txt'))).toBeVisible();
  await expect(line).toHaveCount(0);
  // A delete neither.
  await take(main, [join(dir, 'b.txt')], true);
  await main.keyboard.press('Delete');
  await main.getByRole('dialog').getByRole('button', { name: 'Move to Recycle Bin' }).click();
  await expect(row(main, join(dir, 'b.txt'))).toHaveCount(0);
  await expect(line).toHaveCount(0);
});

// Every dialog of the tile lies whole over everything else, the chat drawer open beside the tile,
// at the window's smallest sizes.
for (const [width, height] of [[800, 600], [840, 600]]) {
  test(`every dialog of the tile is whole and on top at ${width} x ${height} with the chat drawer open`, async ({ page, openWindow, signIn, app, shot }) => {
    // Eight dialogs opened and closed in turn: the budget of eight short tests.
    test.setTimeout(DIALOGS.length * 30_000);
    await page.setViewportSize({ width, height });
    const main = await filesTile(page, openWindow, signIn);
    for (const [k, [name, openIt]] of DIALOGS.entries()) {
      const dir = join(app.dir, `on-top-${width}-${k}`);
      tree(dir, { 'a.txt': 'a', 'b.txt': 'b', 'run.sh': 'echo', 'other/a.txt': 'other a' });
      await goTo(main, dir);
      await openIt(main, dir);
      const dialog = main.getByRole('dialog');
      await expect(dialog).toBeVisible();
      await showDrawer(main);
      expect(await dialog.evaluate(dialogHidden), name).toEqual([]);
      if (k === 2) await shot(main, `files-dialog-on-top-${width}`);
      await main.keyboard.press('Escape');
      await expect(dialog).toHaveCount(0);
      await hideDrawer(main);
    }
  });
}

test('a restore where one name is taken puts back the other, reloads the Recycle Bin and names the clash', async ({ page, openWindow, signIn, app, shot }) => {
  const dir = join(app.dir, 'restore-clash');
  tree(dir, { 'a.txt': 'deleted a', 'b.txt': 'deleted b' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await row(main, join(dir, 'a.txt')).click();
  await row(main, join(dir, 'b.txt')).click({ modifiers: ['Control'] });
  await main.keyboard.press('Delete');
  await main.getByRole('dialog').getByRole('button', { name: 'Move to Recycle Bin' }).click();
  await expect.poll(() => listDir(dir)).toEqual([]);
  writeFileSync(join(dir, 'a.txt'), 'a newer a');
  await main.getByRole('button', { name: 'Recycle Bin' }).click();
  const item = (name: string) => main.locator('.files-trash-table tbody tr', { has: main.getByText(join(dir, name), { exact: true }) });
  await item('b.txt').click();
  await item('a.txt').click({ modifiers: ['Control'] });
  await main.locator('.files-trash .files-toolbar').getByRole('button', { name: 'Restore', exact: true }).click();
  await expect(main.locator('.files-trash .files-error')).toContainText('a.txt');
  await expect(item('b.txt')).toHaveCount(0);
  await expect(item('a.txt')).toHaveCount(1);
  await expect(main.locator('.files-status-line')).toHaveText('Restored');
  expect(listDir(dir)).toEqual(['a.txt', 'b.txt']);
  expect(readText(join(dir, 'a.txt'))).toBe('a newer a');
  expect(readText(join(dir, 'b.txt'))).toBe('deleted b');
  expect(trashedTexts(app.dir)).toContain('deleted a');
  await shot(main, 'files-trash-partial-restore');
  // The next action starts without the old failure.
  await main.locator('.files-trash .files-toolbar').getByTitle('Refresh').click();
  await expect(main.locator('.files-trash .files-error')).toHaveCount(0);
});

test('in the gallery Left and Right move along the filmstrip', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'film');
  tree(dir, { 'a.txt': 'a', 'b.txt': 'b', 'c.txt': 'c' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await main.getByTitle(/^Gallery view/).click();
  await main.locator(`.files-film[data-path="${join(dir, 'a.txt')}"]`).click();
  const shown = main.locator('.files-film.focused');
  await main.keyboard.press('ArrowRight');
  await expect(shown).toHaveAttribute('data-path', join(dir, 'b.txt'));
  await main.keyboard.press('ArrowRight');
  await main.keyboard.press('ArrowRight');
  await expect(shown).toHaveAttribute('data-path', join(dir, 'c.txt'));
  await main.keyboard.press('ArrowLeft');
  await expect(shown).toHaveAttribute('data-path', join(dir, 'b.txt'));
  await expect(main.getByLabel('Details')).toContainText('b.txt');
  await expect(main.locator('.files-film.selected')).toHaveAttribute('data-path', join(dir, 'b.txt'));
});

test('Compress to Zip names every item it left out', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'zip-skips');
  tree(dir, { 'box/keep.txt': 'k' });
  // A link inside the folder that leads back to the folder itself.
  symlinkSync('.', join(dir, 'box', 'loop'));
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await row(main, join(dir, 'box')).click({ button: 'right' });
  await main.getByRole('menuitem', { name: 'Compress to Zip' }).click();
  await expect(main.locator('.files-status-line')).toHaveText('Created zip archive — left out 1 item: box/loop');
  expect(listDir(dir)).toEqual(['box', 'box.zip']);
});

// At the window's smallest size a long name stays readable and inside the tile: in the gallery the
// filmstrip stays in the tile however long the focused name; in the grid the label shows the
// name's start and its end.
test('a long name at 840 x 600: the gallery keeps its filmstrip in the tile, the grid shows the start and the end', async ({ page, openWindow, signIn, app, shot }) => {
  const long = 'Quarterly_report_for_the_board_with_every_appendix_and_the_final_corrections_2026_v12.pdf';
  const dir = join(app.dir, 'long-names');
  tree(dir, { [long]: 'x', 'b.txt': 'b' });
  await page.setViewportSize({ width: 840, height: 600 });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);

  await main.getByTitle(/^Gallery view/).click();
  await main.locator(`.files-film[data-path="${join(dir, long)}"]`).click();
  await expect(main.locator('.files-gallery-meta')).toContainText('Quarterly_report');
  const inside = await main.locator('.files-filmstrip').evaluate((strip) => {
    const tile = strip.closest('.files-tile')!.getBoundingClientRect();
    const r = strip.getBoundingClientRect();
    return r.height > 0 && r.top >= tile.top && r.bottom <= tile.bottom + 0.5;
  });
  expect(inside).toBe(true);
  await shot(main, 'files-gallery-long-name-840');

  await main.getByTitle('Icon grid view').click();
  // Its start and its end (extensions are hidden by default: the end is the name's last characters).
  const label = main.locator(`.files-row[data-path="${join(dir, long)}"] .files-name`);
  await expect(label).toHaveText(/^Quarterly.*….*_v12$/);
  await expect(label).toHaveAttribute('title', long);
  // Whole within its cell, on at most two lines.
  const fits = await label.evaluate((el) => {
    const cell = el.closest('.files-row')!.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    const lines = Math.round(r.height / parseFloat(getComputedStyle(el).lineHeight));
    return r.left >= cell.left - 0.5 && r.right <= cell.right + 0.5 && r.bottom <= cell.bottom + 0.5 && lines <= 2 && el.scrollHeight <= el.clientHeight + 1;
  });
  expect(fits).toBe(true);
  await shot(main, 'files-grid-long-name-840');
});
