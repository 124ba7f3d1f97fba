// A file whose name is not UTF-8, against the real back end: the tile shows its name readably and
// renames, undoes and deletes the very file, its bytes kept exactly.
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, row } from './support/files';

// The names in a folder as their bytes, in hexadecimal.
const rawNames = (dir: string) => readdirSync(dir, { encoding: 'buffer' }).map((b) => b.toString('hex')).sort();
const hex = (s: string) => Buffer.from(s, 'latin1').toString('hex');

test('a file whose name is not UTF-8 is renamed, the rename undone and the file deleted', async ({ page, openWindow, signIn, app }) => {
  const dir = join(app.dir, 'latin');
  mkdirSync(dir, { recursive: true });
  // "café.txt" in Latin-1: the é is the single byte 0xE9.
  writeFileSync(Buffer.from(`${dir}/caf\xe9.txt`, 'latin1'), 'latin');
  const pagePath = `${dir}/caf${String.fromCodePoint(0x10ffe9)}.txt`;
  const main = await filesTile(page, openWindow, signIn);
  await goTo(main, dir);
  await expect(row(main, pagePath)).toContainText('caf\\xE9');

  await row(main, pagePath).click();
  await main.keyboard.press('F2');
  await expect(main.getByLabel('Name')).toHaveValue('caf\\xE9');
  await main.getByLabel('Name').fill('renamed');
  await main.getByLabel('Name').press('Enter');
  await expect(row(main, join(dir, 'renamed.txt'))).toBeVisible();
  expect(rawNames(dir)).toEqual([hex('renamed.txt')]);
  // Undone: the name's own bytes come back.
  await main.keyboard.press('Control+z');
  await expect(row(main, pagePath)).toBeVisible();
  expect(rawNames(dir)).toEqual([hex('caf\xe9.txt')]);

  await row(main, pagePath).click();
  await main.keyboard.press('Delete');
  await main.getByRole('dialog').getByRole('button', { name: 'Move to Recycle Bin' }).click();
  await expect(row(main, pagePath)).toHaveCount(0);
  expect(rawNames(dir)).toEqual([]);
  await main.getByRole('button', { name: 'Recycle Bin' }).click();
  await expect(main.locator('.files-trash-table tbody tr', { hasText: 'caf\\xE9.txt' })).toBeVisible();
});
