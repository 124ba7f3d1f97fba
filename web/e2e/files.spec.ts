// The files tile against the real back end, in folders made for each test: pasting with name
// clashes (checked on disk and in the Trash), a drop where one file fails, and Read-only.
import type { Page } from '@playwright/test';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, row } from './support/files';

function folders(root: string, files: Record<string, Record<string, string>>) {
  for (const [dir, content] of Object.entries(files)) {
    mkdirSync(join(root, dir), { recursive: true });
    for (const [name, text] of Object.entries(content)) writeFileSync(join(root, dir, name), text);
  }
}

// Selects the paths in the folder on show and copies or cuts them with the keyboard.
async function take(main: Page, paths: string[], cut: boolean) {
  await row(main, paths[0]).click();
  for (const p of paths.slice(1)) await row(main, p).click({ modifiers: ['Control'] });
  await main.keyboard.press(cut ? 'Control+x' : 'Control+c');
  await expect(main.locator('.files-status-line')).toHaveText(`${cut ? 'Cut' : 'Copied'} ${paths.length} item${paths.length === 1 ? '' : 's'}`);
}

const list = (dir: string) => readdirSync(dir).sort();
const text = (p: string) => readFileSync(p, 'utf8');

for (const cut of [false, true]) {
  const how = cut ? 'cut' : 'copy';
  test(`paste after ${how}: Skip, Keep Both and Replace`, async ({ page, openWindow, signIn, app, invoke, shot }) => {
    const root = join(app.dir, `paste-${how}`);
    const main = await filesTile(page, openWindow, signIn);
    for (const choice of ['Skip', 'Keep Both', 'Replace'] as const) {
      const src = join(root, choice, 'src');
      const dest = join(root, choice, 'dest');
      folders(join(root, choice), { src: { 'a.txt': 'new a', 'b.txt': 'new b' }, dest: { 'a.txt': 'old a' } });
      await goTo(main, src);
      await take(main, [join(src, 'a.txt'), join(src, 'b.txt')], cut);
      await goTo(main, dest);
      await main.getByRole('button', { name: 'Paste', exact: true }).click();
      const dialog = main.getByRole('dialog');
      await expect(dialog).toContainText('"a.txt" already exists in this folder.');
      if (choice === 'Replace') await shot(main, 'files-clash-dialog');
      await dialog.getByRole('button', { name: choice, exact: true }).click();
      await expect(row(main, join(dest, 'b.txt'))).toBeVisible();
      const sources = list(src);
      if (choice === 'Skip') {
        expect(list(dest)).toEqual(['a.txt', 'b.txt']);
        expect(text(join(dest, 'a.txt'))).toBe('old a');
        expect(sources).toEqual(cut ? ['a.txt'] : ['a.txt', 'b.txt']);
      } else if (choice === 'Keep Both') {
        const names = list(dest);
        expect(names.length).toBe(3);
        expect(text(join(dest, 'a.txt'))).toBe('old a');
        const other = names.find((n) => n !== 'a.txt' && n !== 'b.txt')!;
        expect(text(join(dest, other))).toBe('new a');
        expect(sources).toEqual(cut ? [] : ['a.txt', 'b.txt']);
      } else {
        expect(list(dest)).toEqual(['a.txt', 'b.txt']);
        expect(text(join(dest, 'a.txt'))).toBe('new a');
        expect(sources).toEqual(cut ? [] : ['a.txt', 'b.txt']);
        const trash: any[] = await invoke(main, 'files_list_trash');
        expect(trash.map((t) => t.originalPath)).toContain(join(dest, 'a.txt'));
      }
    }
    await shot(main, `files-after-${how}`);
  });

  test(`${how} pasted into its own folder never clashes with itself`, async ({ page, openWindow, signIn, app, invoke }) => {
    const dir = join(app.dir, `self-${how}`);
    folders(app.dir, { [`self-${how}`]: { 'a.txt': 'original' } });
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, dir);
    await take(main, [join(dir, 'a.txt')], cut);
    const trashBefore = (await invoke(main, 'files_list_trash')).length;
    await main.getByRole('button', { name: 'Paste', exact: true }).click();
    if (cut) {
      await expect(main.getByRole('button', { name: 'Paste', exact: true })).toBeDisabled();
      expect(list(dir)).toEqual(['a.txt']);
    } else {
      await expect(main.locator('.files-row')).toHaveCount(2);
      expect(list(dir).length).toBe(2);
    }
    await expect(main.getByRole('dialog')).toHaveCount(0);
    expect(text(join(dir, 'a.txt'))).toBe('original');
    expect((await invoke(main, 'files_list_trash')).length).toBe(trashBefore);
  });
}

test('a cut list is pasted once only, even from the desktop clipboard', async ({ page, openWindow, signIn, app, invoke }) => {
  const root = join(app.dir, 'cut-once');
  folders(root, { src: { 'a.txt': 'a' }, one: {}, two: {} });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'src'));
  await take(main, [join(root, 'src', 'a.txt')], true);
  await goTo(main, join(root, 'one'));
  await main.locator('.files-manager').focus();
  await main.keyboard.press('Control+v');
  await expect(row(main, join(root, 'one', 'a.txt'))).toBeVisible();
  await expect(main.getByRole('button', { name: 'Paste', exact: true })).toBeDisabled();
  // The same name appears again where the cut came from: pasting the old cut list a second time
  // would move it.
  writeFileSync(join(root, 'src', 'a.txt'), 'again');
  await goTo(main, join(root, 'two'));
  await main.locator('.files-manager').focus();
  await main.keyboard.press('Control+v');
  // Give the paste its round trips; the folder must stay empty.
  await invoke(main, 'files_list', { dir: join(root, 'two') });
  await expect(main.locator('.files-statusbar')).toHaveText(/^0 items/);
  expect(list(join(root, 'two'))).toEqual([]);
  await expect(main.locator('.files-error')).toHaveCount(0);
  expect(list(join(root, 'src'))).toEqual(['a.txt']);
  expect(list(join(root, 'one'))).toEqual(['a.txt']);
});

test('a drop of three files where the second fails reports each', async ({ page, openWindow, signIn, app, shot }) => {
  const dir = join(app.dir, 'drop');
  folders(app.dir, { drop: {} });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await main.locator('.files-manager').evaluate((el: Element) => {
    const dt = new DataTransfer();
    dt.items.add(new File(['one'], 'one.txt'));
    dt.items.add(new File(['bad'], '..'));
    dt.items.add(new File(['three'], 'three.txt'));
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await expect(main.locator('.files-upload-line')).toHaveText('added 2 files, 1 skipped: .. — not a valid filename');
  expect(list(dir)).toEqual(['one.txt', 'three.txt']);
  await expect(row(main, join(dir, 'three.txt'))).toBeVisible();
  await shot(main, 'files-drop');
});

test('a file too large to drop is refused before it is read', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'drop-big');
  folders(app.dir, { 'drop-big': {} });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await main.locator('.files-manager').evaluate((el: Element) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(16 * 1048576 + 1)], 'big.bin'));
    dt.items.add(new File(['x'], 'small.txt'));
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await expect(main.locator('.files-upload-line')).toHaveText('added 1 file, 1 skipped: big.bin — too big to drop, use Upload instead');
  expect(list(dir)).toEqual(['small.txt']);
});

test('Read-only is set from Get Info and reads back', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'ro');
  folders(app.dir, { ro: { 'note.txt': 'x' } });
  const file = join(dir, 'note.txt');
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  const info = async () => {
    await row(main, file).click({ button: 'right' });
    await main.getByRole('menuitem', { name: 'Get Info', exact: true }).click();
    return main.getByRole('dialog').getByLabel('Read-only');
  };
  const box = await info();
  await expect(box).not.toBeChecked();
  await box.click();
  await expect(box).toBeChecked();
  await expect.poll(() => statSync(file).mode & 0o222).toBe(0);
  await main.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
  await expect(row(main, file).getByTitle('Read-only')).toBeVisible();
  const again = await info();
  await expect(again).toBeChecked();
  await again.click();
  await expect(again).not.toBeChecked();
  await expect.poll(() => statSync(file).mode & 0o200).not.toBe(0);
  expect(existsSync(file)).toBe(true);
});

test('Recycle Bin items dragged onto a folder go back where they came from', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'bin');
  folders(root, { from: { 'gone.txt': 'g' }, target: {} });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, root);
  await goTo(main, join(root, 'from'));
  await row(main, join(root, 'from', 'gone.txt')).click();
  await main.keyboard.press('Delete');
  await main.getByRole('dialog').getByRole('button', { name: 'Move to Recycle Bin' }).click();
  await expect(row(main, join(root, 'from', 'gone.txt'))).toHaveCount(0);
  expect(list(join(root, 'from'))).toEqual([]);
  await main.getByRole('button', { name: 'Recycle Bin' }).click();
  const item = main.locator('.files-trash-table tbody tr', { hasText: 'gone.txt' });
  await expect(item).toBeVisible();
  const id = await item.getAttribute('data-id');
  // Opening a folder leaves the panel; the drop reaches the folder row the way a drag would end.
  await goTo(main, root);
  await row(main, join(root, 'target')).evaluate((el: Element, ids: string) => {
    const dt = new DataTransfer();
    dt.setData('application/x-tembrix-trash', ids);
    el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, JSON.stringify([id]));
  await expect(main.locator('.files-status-line')).toHaveText('Restored');
  expect(list(join(root, 'from'))).toEqual(['gone.txt']);
  expect(list(join(root, 'target'))).toEqual([]);
});

test('a rename is made inline and undone', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'ren');
  folders(app.dir, { ren: { 'old.txt': 'x' } });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await row(main, join(dir, 'old.txt')).click();
  await main.keyboard.press('F2');
  // Extensions are hidden, so the field holds the stem and the extension comes back by itself.
  await expect(main.getByLabel('Name')).toHaveValue('old');
  await main.getByLabel('Name').fill('new');
  await main.getByLabel('Name').press('Enter');
  await expect(row(main, join(dir, 'new.txt'))).toBeVisible();
  expect(list(dir)).toEqual(['new.txt']);
  await main.locator('.files-manager').focus();
  await main.keyboard.press('Control+z');
  await expect(row(main, join(dir, 'old.txt'))).toBeVisible();
  expect(list(dir)).toEqual(['old.txt']);
});

test('search text looks through every sub-folder and tokens narrow the hits', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'find');
  folders(dir, { '.': { 'report.txt': 'x'.repeat(4096), 'notes.md': 'n' }, deep: { 'report-small.txt': 'x' } });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await main.getByLabel('Search').fill('report');
  await expect(main.locator('.files-search-note')).toHaveText('2 matches across every sub-folder.');
  await expect(main.locator('.files-row')).toHaveCount(2);
  await main.getByLabel('Search').fill('report size:>1kb');
  await expect(main.locator('.files-row')).toHaveCount(1);
  await expect(row(main, join(dir, 'report.txt'))).toBeVisible();
  await main.getByLabel('Search').fill('kind:md');
  await expect(main.locator('.files-search-note')).toHaveText(/^Filter tokens with no search text only narrow this folder/);
  await expect(main.locator('.files-row')).toHaveCount(1);
  await expect(row(main, join(dir, 'notes.md'))).toBeVisible();
});

test('a colour tag is kept under its storage key and lists its files', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'tags');
  folders(app.dir, { tags: { 'red.txt': 'r', 'plain.txt': 'p' } });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await row(main, join(dir, 'red.txt')).click({ button: 'right' });
  await main.getByRole('menuitem', { name: 'Tag: Red' }).click();
  expect(JSON.parse((await main.evaluate(() => localStorage.getItem('files-tags-v1')))!)).toEqual({ [join(dir, 'red.txt')]: 'red' });
  await main.getByTitle('Every file tagged Red').click();
  await expect(main.locator('.files-search-note')).toContainText('1 item tagged Red.');
  await expect(main.locator('.files-row')).toHaveCount(1);
  await expect(row(main, join(dir, 'red.txt'))).toBeVisible();
});
