// The files tile against the real back end, in folders made for each test: pasting with name
// clashes (checked on disk and in the Trash), pastes that are refused or fail, a drop where one
// file fails, failed archives, and Read-only.
import { existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, listDir, readText, row, take } from './support/files';
import { watchWire } from './support/wire';
import { stored } from './support/stored';

function folders(root: string, files: Record<string, Record<string, string>>) {
  for (const [dir, content] of Object.entries(files)) {
    mkdirSync(join(root, dir), { recursive: true });
    for (const [name, text] of Object.entries(content)) writeFileSync(join(root, dir, name), text);
  }
}

const list = listDir;
const text = readText;

for (const cut of [false, true]) {
  const how = cut ? 'cut' : 'copy';
  for (const choice of ['Skip', 'Keep Both', 'Replace'] as const) {
    test(`paste after ${how}, ${choice}`, async ({ page, openWindow, signIn, app, invoke, shot }) => {
      const root = join(app.dir, `paste-${how}`);
      const main = await filesTile(page, openWindow, signIn);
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
        await shot(main, `files-after-${how}`);
      }
    });
  }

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
  await main.keyboard.press('Control+v');
  await expect(row(main, join(root, 'one', 'a.txt'))).toBeVisible();
  await expect(main.getByRole('button', { name: 'Paste', exact: true })).toBeDisabled();
  // The same name appears again where the cut came from: pasting the old cut list a second time
  // would move it.
  writeFileSync(join(root, 'src', 'a.txt'), 'again');
  await goTo(main, join(root, 'two'));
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
  expect(JSON.parse((await stored(main, 'files-tags-v1'))!)).toEqual({ [join(dir, 'red.txt')]: 'red' });
  await main.getByTitle('Every file tagged Red').click();
  await expect(main.locator('.files-search-note')).toContainText('1 item tagged Red.');
  await expect(main.locator('.files-row')).toHaveCount(1);
  await expect(row(main, join(dir, 'red.txt'))).toBeVisible();
});

// Replace on a clash between an item and a folder around it, or an item inside it, would throw
// away what is to be pasted: it is refused before anything moves, on disk and in the Trash.
const nested = [
  // name, the tree, what is taken, where it is pasted, the file that must stay where it is
  ['an item pasted beside the folder it lies in', { 'x/x': { 'f.txt': 'inner' } }, 'x/x', '.', 'x/x/f.txt',
    'Can\'t replace "x" with an item from inside it — nothing was moved.'],
  ['a folder pasted into a folder of its own', { 'a/b/a': { 'g.txt': 'deep' } }, 'a', 'a/b', 'a/b/a/g.txt',
    'Can\'t replace "a" with a folder that holds it — nothing was moved.'],
] as const;
for (const [what, tree, taken, into, kept, refusal] of nested) {
  test(`Replace is refused for ${what}`, async ({ page, openWindow, signIn, app, invoke }) => {
    const main = await filesTile(page, openWindow, signIn);
    for (const cut of [false, true]) {
      const root = join(app.dir, `nested-${taken.replace('/', '-')}-${cut ? 'cut' : 'copy'}`);
      folders(root, tree);
      const before = readdirSync(root, { recursive: true }).sort();
      const source = join(root, taken);
      await goTo(main, join(source, '..'));
      await take(main, [source], cut);
      await goTo(main, join(root, into));
      await main.getByRole('button', { name: 'Paste', exact: true }).click();
      await main.getByRole('dialog').getByRole('button', { name: 'Replace', exact: true }).click();
      await expect(main.locator('.files-error')).toHaveText(`⚠ ${refusal}`);
      expect(readdirSync(root, { recursive: true }).sort()).toEqual(before);
      expect(text(join(root, kept))).toBeTruthy();
      const trash: any[] = await invoke(main, 'files_list_trash');
      expect(trash.filter((t) => String(t.originalPath).startsWith(root + '/'))).toEqual([]);
    }
  });
}

test('a cut made on the droplet is never pasted onto the local file of the same path', async ({ page, openWindow, signIn, app, fake }) => {
  const root = join(app.dir, 'two-disks');
  folders(root, { src: { 'same.txt': 'local file' }, dest: {} });
  const same = join(root, 'src', 'same.txt');
  // The droplet lists a file at the very path of a local one.
  await fake.route({ method: 'GET', path: '/api/droplet/files/places', status: 200, body: [{ label: 'Home', path: join(root, 'src'), kind: 'folder' }] });
  await fake.route({
    method: 'GET', path: '/api/droplet/files/list', status: 200,
    body: { dir: join(root, 'src'), parent: root, folders: [], files: [{ name: 'same.txt', path: same, dir: false, size: 3 }], truncated: false },
  });
  const main = await filesTile(page, openWindow, signIn);
  await main.getByRole('tab', { name: 'This droplet' }).click();
  await take(main, [same], true);
  await main.getByRole('tab', { name: 'This machine' }).click();
  await goTo(main, join(root, 'dest'));
  await main.keyboard.press('Control+v');
  await expect(main.locator('.files-error')).toHaveText('⚠ What was cut or copied is on "This droplet" — it can\'t be pasted on "This machine".');
  expect(list(join(root, 'src'))).toEqual(['same.txt']);
  expect(text(same)).toBe('local file');
  expect(list(join(root, 'dest'))).toEqual([]);
});

test('a failed paste keeps its error on show after the folder reloads, and the status line drops the copy', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'paste-fails');
  folders(root, { 'sub': { 'in.txt': 'i' } });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, root);
  await take(main, [join(root, 'sub')], false);
  await goTo(main, join(root, 'sub'));
  await expect(row(main, join(root, 'sub', 'in.txt'))).toBeVisible();
  // A file the rows do not show yet: it appears once the folder has reloaded after the paste.
  writeFileSync(join(root, 'sub', 'later.txt'), 'l');
  await main.getByRole('button', { name: 'Paste', exact: true }).click();
  await expect(row(main, join(root, 'sub', 'later.txt'))).toBeVisible();
  await expect(main.locator('.files-error')).toHaveText('⚠ cannot copy sub: a folder cannot be copied into itself');
  await expect(main.locator('.files-status-line')).toHaveCount(0);
  expect(list(join(root, 'sub'))).toEqual(['in.txt', 'later.txt']);
});

test('a cut whose every clash is skipped stays cut and pastes elsewhere later', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'skip-all');
  folders(root, { src: { 'a.txt': 'new a' }, dest: { 'a.txt': 'old a' }, other: {} });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'src'));
  await take(main, [join(root, 'src', 'a.txt')], true);
  await goTo(main, join(root, 'dest'));
  await main.getByRole('button', { name: 'Paste', exact: true }).click();
  await main.getByRole('dialog').getByRole('button', { name: 'Skip', exact: true }).click();
  await expect(main.getByRole('dialog')).toHaveCount(0);
  await expect(main.getByRole('button', { name: 'Paste', exact: true })).toHaveAttribute('title', 'Paste a.txt');
  expect(list(join(root, 'src'))).toEqual(['a.txt']);
  await goTo(main, join(root, 'other'));
  await main.getByRole('button', { name: 'Paste', exact: true }).click();
  await expect(row(main, join(root, 'other', 'a.txt'))).toBeVisible();
  expect(list(join(root, 'src'))).toEqual([]);
  expect(text(join(root, 'other', 'a.txt'))).toBe('new a');
  expect(text(join(root, 'dest', 'a.txt'))).toBe('old a');
});

// A failed Extract or Compress leaves no "…ing" in the status line beside its error.
const archiveFailures = [
  ['Extract All…', 'broken.zip', 'not a zip archive at all', 'Extracting…'],
  ['Compress to Zip', 'gone.txt', 'soon removed', 'Compressing…'],
] as const;
for (const [item, name, body, busy] of archiveFailures) {
  test(`a failed ${item} shows its error and no "${busy}"`, async ({ page, openWindow, signIn, app }) => {
    const dir = join(app.dir, `fails-${name}`);
    folders(app.dir, { [`fails-${name}`]: { [name]: body } });
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, dir);
    await row(main, join(dir, name)).click({ button: 'right' });
    // The item the menu was opened on is gone from the disk by the time it is compressed.
    if (item === 'Compress to Zip') rmSync(join(dir, name));
    await main.getByRole('menuitem', { name: item }).click();
    await expect(main.locator('.files-error')).toBeVisible();
    await expect(main.locator('.files-status-line')).toHaveCount(0);
    expect(list(dir).filter((n) => n.endsWith('.zip') && n !== name)).toEqual([]);
  });
}

test('while the sub-folders are searched the note says so', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'hay');
  folders(dir, { deep: { 'needle.txt': 'n' } });
  const wire = await watchWire(page);
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  const answer = wire.hold('files_search');
  await main.getByLabel('Search', { exact: true }).fill('needle');
  await expect(main.locator('.files-search-note')).toHaveText('searching every sub-folder…');
  await expect.poll(() => answer.answered()).toBe(true);
  answer.release();
  await expect(main.locator('.files-search-note')).toHaveText('1 match across every sub-folder.');
});

test('a failed size calculation is told on the status line', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'calc');
  folders(root, { box: { 'x.txt': 'x' } });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, root);
  await row(main, join(root, 'box')).click({ button: 'right' });
  await main.getByRole('menuitem', { name: 'Get Info', exact: true }).click();
  const dialog = main.getByRole('dialog');
  await expect(dialog.getByRole('button', { name: 'Calculate' })).toBeVisible();
  rmSync(join(root, 'box'), { recursive: true });
  await dialog.getByRole('button', { name: 'Calculate' }).click();
  await expect(main.locator('.files-status-line')).toHaveText(`${join(root, 'box')} is not a folder`);
  await expect(dialog.locator('.files-error')).toHaveCount(0);
  await expect(dialog.getByRole('button', { name: 'Calculate' })).toBeVisible();
});
