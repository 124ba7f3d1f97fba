// Opening a files tile on the canvas and moving it to a folder, shared by the files specs.
import type { Page } from '@playwright/test';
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
  await main.addStyleTag({ content: '.chat-drawer { display: none !important; }' });
  await expect(main.locator('.files-crumbs button.link').first()).toBeVisible();
  return main;
}

export async function goTo(main: Page, dir: string) {
  await main.getByTitle('Type a path to jump to it (Ctrl+L)').click();
  await main.getByLabel('Address').fill(dir);
  await main.getByLabel('Address').press('Enter');
  await expect(main.locator('.files-crumbs button.link').last()).toHaveText(dir.split('/').pop()!);
}

export const row = (main: Page, path: string) => main.locator(`.files-row[data-path="${path}"]`);
