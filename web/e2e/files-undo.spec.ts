// Undo takes back exactly the action the person means, against the real back end in folders made
// for each test and checked on disk: Ctrl+Z pressed while a paste still runs takes back that paste
// (never the copy before it), and a menu entry undoes the record its label named or, when another
// window acted since, says that nothing was undone.
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, listDir, readText, row, take, tree } from './support/files';

test('Ctrl+Z while a paste runs takes back that paste, never the copy before it', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'undo-running');
  // A folder of many files: its paste runs long enough for the keys pressed at once to land in it.
  const many: Record<string, string> = { 'src/early.txt': 'early', 'dest/': '' };
  for (let i = 0; i < 1500; i++) many[`src/big/f${i}.txt`] = `file ${i}`;
  tree(root, many);
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'src'));

  // The earlier, unrelated copy: early.txt into dest.
  await take(main, [join(root, 'src', 'early.txt')], false);
  await goTo(main, join(root, 'dest'));
  await main.keyboard.press('Control+v');
  await expect(row(main, join(root, 'dest', 'early.txt'))).toBeVisible();

  // Then the big folder, and Ctrl+Z at once, as a person presses it while the paste still runs.
  await goTo(main, join(root, 'src'));
  await take(main, [join(root, 'src', 'big')], false);
  await goTo(main, join(root, 'dest'));
  await main.keyboard.press('Control+v');
  await main.keyboard.press('Control+z');
  // The working line tells of the paste meanwhile; the undo then takes it back, and only it.
  await expect(main.locator('.files-status-line')).toHaveText('Undid copy of 1 item', { timeout: 60_000 });
  expect(listDir(join(root, 'dest'))).toEqual(['early.txt']);
  expect(readText(join(root, 'dest', 'early.txt'))).toBe('early');
  await expect(main.locator('.files-error')).toHaveCount(0);
  await expect(row(main, join(root, 'dest', 'early.txt'))).toBeVisible();
});

test('the working line shows while a paste runs', async ({ page, openWindow, signIn, app, shot }) => {
  const root = join(app.dir, 'undo-working');
  const many: Record<string, string> = { 'dest/': '' };
  for (let i = 0; i < 1500; i++) many[`src/big/f${i}.txt`] = `file ${i}`;
  tree(root, many);
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'src'));
  await take(main, [join(root, 'src', 'big')], false);
  await goTo(main, join(root, 'dest'));
  // What the status line showed from the key on, recorded by the page itself (a look from here
  // could come after the paste ended).
  await main.evaluate(() => {
    const seen: string[] = ((window as any).__statusSeen = []);
    new MutationObserver(() => {
      const t = document.querySelector('.files-status-line')?.textContent;
      if (t && seen[seen.length - 1] !== t) seen.push(t);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await main.keyboard.press('Control+v');
  await shot(main, 'files-pasting');
  await expect(row(main, join(root, 'dest', 'big'))).toBeVisible({ timeout: 60_000 });
  const seen = await main.evaluate(() => (window as any).__statusSeen as string[]);
  expect(seen).toContain('Pasting 1 item…');
  await expect(main.locator('.files-status-line')).toHaveCount(0);
});

test('a menu entry undoes the record its label named, and says so when another window acted since', async ({ page, openWindow, signIn, invoke, app, shot }) => {
  const root = join(app.dir, 'undo-menu');
  tree(root, { 'src/a.txt': 'a', 'dest/': '', 'other/n.txt': 'n' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, join(root, 'src'));
  await take(main, [join(root, 'src', 'a.txt')], false);
  await goTo(main, join(root, 'dest'));
  await main.keyboard.press('Control+v');
  await expect(row(main, join(root, 'dest', 'a.txt'))).toBeVisible();

  const menu = () => main.locator('.files-rows').click({ button: 'right', position: { x: 200, y: 150 } });
  await menu();
  const entry = main.getByRole('menuitem', { name: 'Undo Copy 1 item' });
  await expect(entry).toBeVisible();
  // Another window renames something while the menu is open: its record is now the newest.
  await invoke(main, 'files_rename', { path: join(root, 'other', 'n.txt'), newName: 'm.txt' });
  await entry.click();
  await expect(main.locator('.files-error')).toContainText(
    'Nothing was undone: "Copy 1 item" is no longer the newest action — another window or tile acted since.');
  await shot(main, 'files-undo-refused');
  expect(listDir(join(root, 'other'))).toEqual(['m.txt']);
  expect(listDir(join(root, 'dest'))).toEqual(['a.txt']);

  // Opened again, the menu names the rename, and its entry undoes that.
  await menu();
  await main.getByRole('menuitem', { name: 'Undo Rename "m.txt"' }).click();
  await expect(main.locator('.files-status-line')).toHaveText('Undid rename of "m.txt"');
  expect(listDir(join(root, 'other'))).toEqual(['n.txt']);
  // Then the copy; and after it, the redo entry still counts what the copy made.
  await menu();
  await main.getByRole('menuitem', { name: 'Undo Copy 1 item' }).click();
  await expect(main.locator('.files-status-line')).toHaveText('Undid copy of 1 item');
  expect(listDir(join(root, 'dest'))).toEqual([]);
  await menu();
  await expect(main.getByRole('menuitem', { name: 'Redo Copy 1 item' })).toBeVisible();
  await main.keyboard.press('Escape');
});
