// Opening a files tile on the canvas and moving it to a folder, shared by the files specs.
import type { Page } from '@playwright/test';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from '../fixtures';
import { openDrawer } from './canvas';

export async function filesTile(page: Page, openWindow: any, signIn: any): Promise<Page> {
  const main = await openWindow('main', '', { page });
  await signIn(main);
  await main.reload();
  await expect(main.locator('.inf-canvas')).toBeVisible();
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: /^\+ Files/ }).click();
  await expect(main.locator('.files-manager')).toBeVisible();
  // The chat drawer stays open after its menu was used and would cover the tile's dialogs; these
  // tests are about the tile alone.
  await hideDrawer(main);
  await expect(main.locator('.files-crumbs button.link').first()).toBeVisible();
  return main;
}

export async function hideDrawer(main: Page) {
  await main.evaluate(() => {
    if (document.getElementById('files-hide-drawer')) return;
    const s = document.createElement('style');
    s.id = 'files-hide-drawer';
    s.textContent = '.chat-drawer { display: none !important; }';
    document.head.appendChild(s);
  });
}

// Draws the chat drawer again (it is still open), as a person has it beside the tile.
export async function showDrawer(main: Page) {
  await main.evaluate(() => document.getElementById('files-hide-drawer')?.remove());
  await expect(main.locator('.chat-drawer.open .drawer-panel')).toBeVisible();
}

export async function goTo(main: Page, dir: string) {
  await main.getByTitle('Type a path to jump to it (Ctrl+L)').click();
  await main.getByLabel('Address').fill(dir);
  await main.getByLabel('Address').press('Enter');
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText(dir.split('/').pop()!);
}

export const row = (main: Page, path: string) => main.locator(`.files-row[data-path="${path}"]`);

// The test home's Recycle Bin (the XDG data folder's Trash beside the application's temporary
// folder): the texts of the files it holds, to tell whether an item's old content was thrown away.
export function trashedTexts(appDir: string): string[] {
  const files = join(appDir, '..', 'data', 'Trash', 'files');
  if (!existsSync(files)) return [];
  return readdirSync(files).filter((n) => statSync(join(files, n)).isFile()).map((n) => readFileSync(join(files, n), 'utf8'));
}

// Makes the files and folders of a tree ("x/" a folder) under root; a file's body is its text, or
// a number of zero bytes.
export function tree(root: string, files: Record<string, string | number>) {
  for (const [rel, body] of Object.entries(files)) {
    const p = join(root, rel);
    mkdirSync(join(p, '..'), { recursive: true });
    if (rel.endsWith('/')) mkdirSync(p, { recursive: true });
    else writeFileSync(p, typeof body === 'number' ? Buffer.alloc(body) : body);
  }
}

export const listDir = (dir: string) => readdirSync(dir).sort();
export const readText = (p: string) => readFileSync(p, 'utf8');

// Selects the paths in the folder on show and copies or cuts them with the keyboard.
export async function take(main: Page, paths: string[], cut: boolean) {
  await row(main, paths[0]).click();
  for (const p of paths.slice(1)) await row(main, p).click({ modifiers: ['Control'] });
  await main.keyboard.press(cut ? 'Control+x' : 'Control+c');
  await expect(main.locator('.files-status-line')).toHaveText(`${cut ? 'Cut' : 'Copied'} ${paths.length} item${paths.length === 1 ? '' : 's'}`);
}
