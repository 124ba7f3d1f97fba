// The signed-in canvas and its menu as a person uses them, shared by the tile specs.
import type { Page } from '@playwright/test';
import { CLICK_TOGGLE_MS } from '../../src/canvas/ChatDrawer';
import { expect } from '../fixtures';

type OpenWindow = (label?: string, query?: string, opts?: { page?: Page }) => Promise<Page>;
type SignIn = (page: Page) => Promise<void>;

// The main window on the given page, signed in to the fake platform, with its canvas up. Install
// the page's clock or wire watcher before calling it.
export async function signedIn(page: Page, openWindow: OpenWindow, signIn: SignIn): Promise<Page> {
  const main = await openWindow('main', '', { page });
  await signIn(main);
  await main.reload();
  await expect(main.locator('.inf-canvas')).toBeVisible();
  return main;
}

// Opens the chat drawer unless it is open. A click on the handle of a drawer that has been open a
// moment closes it, and a pointer moved onto the handle (or the keyboard put on it) opens it
// first: the click is sent to the handle alone, which pins the closed drawer open however long
// the machine takes between two steps.
export async function openDrawer(main: Page): Promise<void> {
  if (await main.locator('.chat-drawer.open').count()) return;
  await main.locator('.drawer-handle').dispatchEvent('click');
  await expect(main.locator('.chat-drawer.open .drawer-panel')).toBeVisible();
}

// Closes the open chat drawer by its handle, as a person does: a click within CLICK_TOGGLE_MS of
// the drawer's opening pins it instead, and a test's steps since opening it may all fit in that
// time, so the click waits it out first. (For pages whose clock runs free.)
export async function closeDrawerByHandle(main: Page): Promise<void> {
  await main.waitForTimeout(CLICK_TOGGLE_MS + 50);
  await main.locator('.drawer-handle').dispatchEvent('click');
  await expect(main.locator('.chat-drawer.open')).toHaveCount(0);
}

// Opens a tile from the canvas menu. The menu lives in the chat drawer, which stays open after
// its menu was used and would cover the tiles; the tests are about the tiles, so the drawer is
// hidden between uses.
export async function openFromMenu(main: Page, label: RegExp): Promise<void> {
  await main.evaluate(() => document.getElementById('hide-drawer')?.remove());
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: label }).click();
  await main.evaluate(() => {
    const s = document.createElement('style');
    s.id = 'hide-drawer';
    s.textContent = '.chat-drawer { display: none !important; }';
    document.head.appendChild(s);
  });
}
