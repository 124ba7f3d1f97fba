// A folder whose listing could not be read never looks like an empty one: every place of the tile
// that lists a folder says what failed and offers to read it again, and "Empty" or "Nothing in
// this folder." is told only of a folder that was read and holds nothing.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, tree } from './support/files';

const EMPTY = /^(Empty|Nothing in this folder\.)$/;

for (const view of ['Column view', 'Gallery view']) {
  test(`the folder on show removed and read again: the ${view.toLowerCase()} says it could not be read, then reads it again`, async ({ page, openWindow, signIn, app }) => {
    const dir = join(app.dir, `unread-${view.split(' ')[0].toLowerCase()}`);
    tree(dir, { 'shown/a.txt': 'a', 'empty/': '' });
    const main = await filesTile(page, openWindow, signIn);
    // A folder read and empty says so.
    await goTo(main, join(dir, 'empty'));
    await main.getByTitle(new RegExp(`^${view}`)).click();
    await expect(main.getByText(EMPTY)).toBeVisible();

    await goTo(main, join(dir, 'shown'));
    rmSync(join(dir, 'shown'), { recursive: true });
    await main.keyboard.press('F5');
    await expect(main.locator('.files-error')).toBeVisible();
    await expect(main.getByText(/^Couldn't read this folder — /)).toBeVisible();
    await expect(main.getByText(EMPTY)).toHaveCount(0);

    // Back on disk, Try again reads it.
    mkdirSync(join(dir, 'shown'));
    writeFileSync(join(dir, 'shown', 'back.txt'), 'b');
    await main.locator('.files-body').getByRole('button', { name: 'Try again' }).click();
    await expect(main.locator(`[data-path="${join(dir, 'shown', 'back.txt')}"]`)).toBeVisible();
    await expect(main.locator('.files-error')).toHaveCount(0);
  });
}

test('a folder opened in place in the list that could not be read says so, and Try again reads it', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'unread-inplace');
  tree(dir, { 'sub/x.txt': 'x', 'hollow/': '' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  const caret = (name: string) => main.locator(`.files-row[data-path="${join(dir, name)}"] .files-caret`);
  await caret('hollow').click();
  await expect(main.locator('.files-row.note')).toHaveText('Empty');
  await caret('hollow').click();

  rmSync(join(dir, 'sub'), { recursive: true });
  await caret('sub').click();
  const note = main.locator('.files-row.note');
  await expect(note).toContainText("Couldn't read this folder — ");
  await expect(note).not.toContainText('Empty');
  tree(dir, { 'sub/again.txt': 'a' });
  await note.getByRole('button', { name: 'Try again' }).click();
  await expect(main.locator(`.files-row[data-path="${join(dir, 'sub', 'again.txt')}"]`)).toBeVisible();
});
