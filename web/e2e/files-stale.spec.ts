// What the tile shows follows the disk, against the real back end: search results after a delete,
// a rename and F5, and a rename field that never leaves the keyboard waiting, in every view.
import type { Page } from '@playwright/test';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, listDir, row, tree } from './support/files';

const hits = (main: Page) => main.locator('.files-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-path')).sort());

test('search results follow a delete and a rename made in the tile, and F5 reads them again', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'found');
  tree(dir, { 'report-c.txt': 'c', 'deep/report-a.txt': 'a', 'deep/report-b.txt': 'b', 'deep/other.txt': 'o' });
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await main.getByLabel('Search', { exact: true }).fill('report');
  await expect(main.locator('.files-search-note')).toHaveText('3 matches across every sub-folder.');

  await row(main, join(dir, 'deep', 'report-a.txt')).click();
  await main.keyboard.press('Delete');
  await main.getByRole('dialog').getByRole('button', { name: 'Move to Recycle Bin' }).click();
  await expect.poll(() => hits(main)).toEqual([join(dir, 'deep', 'report-b.txt'), join(dir, 'report-c.txt')]);
  expect(listDir(join(dir, 'deep'))).toEqual(['other.txt', 'report-b.txt']);

  await row(main, join(dir, 'deep', 'report-b.txt')).click();
  await main.keyboard.press('F2');
  await main.getByLabel('Name').fill('report-z');
  await main.getByLabel('Name').press('Enter');
  await expect.poll(() => hits(main)).toEqual([join(dir, 'deep', 'report-z.txt'), join(dir, 'report-c.txt')]);

  // Another program changes the tree; F5 shows it.
  rmSync(join(dir, 'report-c.txt'));
  writeFileSync(join(dir, 'deep', 'report-new.txt'), 'n');
  await main.keyboard.press('F5');
  await expect.poll(() => hits(main)).toEqual([join(dir, 'deep', 'report-new.txt'), join(dir, 'deep', 'report-z.txt')]);
  await expect(main.locator('.files-search-note')).toHaveText('2 matches across every sub-folder.');
  await expect(main.locator('.files-error')).toHaveCount(0);
});

// F2 in every view on an item that is not on show: the field appears for that item and takes the
// keyboard; a field whose row scrolls away commits what was typed, and the keys work again.
const VIEWS = [
  ['List view', 'list'],
  ['Icon grid view', 'grid'],
  ['Column view', 'columns'],
  ['Gallery view', 'gallery'],
  ['List view', 'search results'],
] as const;
for (const [button, what] of VIEWS) {
  test(`F2 on an item out of view draws its field in the ${what}`, async ({ page, openWindow, signIn, app, shot }) => {
    const dir = join(app.dir, `f2-${what.replace(' ', '-')}`);
    tree(dir, Object.fromEntries(Array.from({ length: 120 }, (_, i) => [`f${String(i).padStart(3, '0')}.txt`, String(i)])));
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, dir);
    if (what === 'search results') {
      await main.getByLabel('Search', { exact: true }).fill('f');
      await expect(main.locator('.files-search-note')).toHaveText('120 matches across every sub-folder.');
    }
    await main.getByTitle(new RegExp(`^${button}`)).click();
    const first = join(dir, 'f000.txt');
    const last = join(dir, 'f119.txt');
    // The first item is chosen, then the view moves away from it.
    if (what === 'columns') await main.locator(`.files-column-item[data-path="${first}"]`).click();
    else if (what === 'gallery') {
      // Chosen in the list; the gallery then shows another item than the one selected.
      await main.getByTitle('List view', { exact: true }).click();
      await row(main, first).click();
      await row(main, join(dir, 'f001.txt')).click({ modifiers: ['Control'] });
      await row(main, join(dir, 'f001.txt')).click({ modifiers: ['Control'] });
      await main.getByTitle(/^Gallery view/).click();
      await expect(main.getByLabel('Details')).toContainText('f001.txt');
    } else await row(main, first).click();
    if (what !== 'gallery') {
      const scroller = what === 'columns' ? main.locator('.files-column-items.last') : main.locator('.files-rows');
      await scroller.evaluate((el) => void (el.scrollTop = el.scrollHeight));
      await expect(main.locator(`[data-path="${last}"]`)).toBeVisible();
      await expect(main.locator(`[data-path="${first}"]`)).not.toBeInViewport();
    }
    await main.keyboard.press('F2');
    const field = main.getByLabel('Name');
    await expect(field).toHaveValue('f000');
    await expect(field).toBeFocused();
    await expect(field).toBeInViewport();
    // Bringing the field into view never scrolls the tile itself sideways.
    expect(await main.locator('.files-main').evaluate((el) => {
      let scrolled = 0;
      for (let n: Element | null = el; n; n = n.parentElement) scrolled += n.scrollLeft;
      return scrolled;
    })).toBe(0);
    await shot(main, `files-rename-${what.replace(' ', '-')}`);
    await main.keyboard.press('End');
    await main.keyboard.type('-renamed');
    await main.keyboard.press('Enter');
    await expect.poll(() => listDir(dir).includes('f000-renamed.txt')).toBe(true);

    if (what === 'gallery' || what === 'columns') return;
    // A field whose row is scrolled away while its name is typed keeps the keyboard and the text.
    await row(main, join(dir, 'f001.txt')).click();
    await main.keyboard.press('F2');
    await field.fill('typ');
    await main.locator('.files-rows').evaluate((el) => void (el.scrollTop = el.scrollHeight));
    await expect(main.locator(`[data-path="${last}"]`)).toBeInViewport();
    await main.keyboard.type('ed');
    await main.keyboard.press('Enter');
    await expect.poll(() => listDir(dir).includes('typed.txt')).toBe(true);
    await main.keyboard.press('Control+Shift+n');
    await expect(field).toHaveValue('New Folder');
    await shot(main, `files-new-folder-${what.replace(' ', '-')}`);
    await main.keyboard.press('Escape');
    await expect(field).toHaveCount(0);
  });
}
