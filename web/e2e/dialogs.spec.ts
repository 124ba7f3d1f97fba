// Every modal dialog of the main window, over each thing the canvas may have drawn when it opens
// (the open chat drawer, the dock, a tile in full screen), at the usual size and at a small
// window: nothing lies over the dialog, its buttons can be reached inside the window, and Escape
// closes it (the dialog alone: what was behind it stays).
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { openDrawer } from './support/canvas';
import { watchWire } from './support/wire';

const SIZES = [
  { width: 1040, height: 720 },
  { width: 600, height: 420 },
];

// What is on screen before the dialog opens.
interface Background {
  name: string;
  short: string;
  set(main: Page): Promise<void>;
  // Still there once the dialog is gone.
  still(main: Page): Promise<void>;
}

const library = (main: Page) => main.locator('.inf-pane.library');

const BACKGROUNDS: Background[] = [
  {
    name: 'the open chat drawer',
    short: 'drawer',
    set: (main) => openDrawer(main),
    still: async (main) => expect(main.locator('.chat-drawer.open .drawer-panel')).toBeVisible(),
  },
  {
    name: 'the library in focus, the dock beside it',
    short: 'dock',
    set: async (main) => {
      await library(main).locator('.pane-focus').click();
      await expect(main.locator('.inf-dock')).toBeVisible();
    },
    still: async (main) => expect(main.locator('.inf-dock')).toBeVisible(),
  },
  {
    name: 'the library in full screen',
    short: 'full-screen',
    set: async (main) => {
      await library(main).locator('.pane-fill').click();
      await expect(main.locator('.inf-pane.library.filled')).toBeVisible();
    },
    still: async (main) => expect(main.locator('.inf-pane.library.filled')).toBeVisible(),
  },
];

interface Opener {
  dialog: string;
  open(main: Page): Promise<void>;
  // The button that ends the dialog's main task, which must be reachable.
  last: string;
}

const fromMenu = (item: string) => async (main: Page) => {
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: item }).click();
};

const OPENERS: Opener[] = [
  {
    dialog: 'Project settings',
    // Pressed from a script: the open drawer may lie over the card at a small window, as a
    // person would scroll it into view first.
    open: (main) => main.locator('.lib-card[data-project="demo"]').getByRole('button', { name: 'Project settings' }).dispatchEvent('click'),
    last: 'Save changes',
  },
  { dialog: 'Settings', open: fromMenu('⚙ Settings'), last: 'Close' },
  { dialog: 'New project', open: fromMenu('+ New project'), last: 'Cancel' },
];

// Whether every point sampled over the dialog's box shows the dialog, and the box lies inside the
// window.
function onTop(dialog: Locator): Promise<boolean> {
  return dialog.evaluate((d) => {
    const r = d.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return false;
    const at = [0.03, 0.5, 0.97];
    return at.every((fx) =>
      at.every((fy) => {
        const el = document.elementFromPoint(r.left + fx * r.width, r.top + fy * r.height);
        return !!el && d.contains(el);
      }),
    );
  });
}

// Whether the button, scrolled into the dialog's view, is the element drawn at its centre.
async function reachable(button: Locator): Promise<boolean> {
  await button.scrollIntoViewIfNeeded();
  return button.evaluate((b) => {
    const r = b.getBoundingClientRect();
    const el = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.bottom <= innerHeight && r.right <= innerWidth && !!el && b.contains(el);
  });
}

for (const size of SIZES) {
  test(`every dialog lies over the drawer, the dock and a full-screen tile, and Escape closes it (${size.width} × ${size.height})`, async ({
    page,
    openWindow,
    signIn,
    fake,
    shot,
  }) => {
    await page.setViewportSize(size);
    const main = await openWindow('main', '', { page });
    await signIn(main);
    await fake.route({ method: 'GET', path: '/api/projects', body: { projects: [{ slug: 'demo', name: 'Demo', description: 'A demo program' }] } });
    await fake.setState({ artifacts: [{ id: 'library-1', title: 'Library' }] });
    for (const background of BACKGROUNDS) {
      for (const opener of OPENERS) {
        // The menu lives in the drawer, which a tile in full screen covers: those dialogs open
        // from there only when the drawer can be reached.
        if (background.name !== 'the open chat drawer' && opener.dialog !== 'Project settings') continue;
        const where = `${opener.dialog} over ${background.name}`;
        await main.reload();
        await expect(library(main).locator('.lib-card[data-project="demo"]')).toBeVisible();
        await background.set(main);
        await opener.open(main);
        const dialog = main.getByRole('dialog', { name: opener.dialog });
        await expect(dialog, where).toBeVisible();
        await expect.poll(() => onTop(dialog), { message: where }).toBe(true);
        expect(await reachable(dialog.getByRole('button', { name: opener.last, exact: true })), where).toBe(true);
        await shot(main, `dialog-${opener.dialog.replace(/\s+/g, '-').toLowerCase()}-${background.short}-${size.width}`);
        await main.keyboard.press('Escape');
        await expect(dialog, where).toHaveCount(0);
        await background.still(main);
      }
    }
  });
}

// Where the focus is: inside the open dialog, or (naming it) somewhere else.
const focusIn = (main: Page) =>
  main.evaluate(() => {
    const a = document.activeElement;
    const d = document.querySelector('[role="dialog"]');
    if (d && a && d.contains(a)) return 'dialog';
    return a ? a.tagName.toLowerCase() + '.' + (a.className || '') : 'none';
  });

test("a dialog owns the keyboard over a session's terminal, in place and in full screen", async ({ page, openWindow, signIn, fake, invoke, shot }) => {
  const wire = await watchWire(page);
  // What the terminal would send to the agent's session: recorded here, never run.
  wire.answer('console_send', () => ({ value: null }));
  const main = await openWindow('main', '', { page });
  await signIn(main);
  const info = (await invoke(main, 'local_info')) as { clientId: string; project: string };
  await fake.setState({ tiles: [{ project: info.project, sid: 'dlg-shell', name: 'Shell', clientId: info.clientId }] });
  await wire.reload(main);
  const pane = main.locator(`[data-key="${info.project}:dlg-shell"]`);
  await expect(pane.locator('.console-term .xterm')).toBeVisible();

  // The terminal takes what is typed into it, as long as no dialog is open.
  await pane.locator('.console-term').click();
  await main.keyboard.press('x');
  await expect.poll(() => wire.callsOf('console_send').length).toBeGreaterThan(0);

  for (const where of ['in place', 'in full screen']) {
    if (where === 'in full screen') {
      await pane.locator('.pane-fill').click();
      await expect(pane).toHaveClass(/filled/);
      await pane.locator('.console-term').click();
    }
    const sent = wire.callsOf('console_send').length;
    await main.evaluate(() => document.getElementById('hide-drawer')?.remove());
    await openDrawer(main);
    await main.getByRole('button', { name: 'Canvas menu' }).click();
    await main.getByRole('menuitem', { name: '⚙ Settings' }).click();
    const dialog = main.getByRole('dialog', { name: 'Settings' });
    await expect(dialog).toBeVisible();
    await expect.poll(() => focusIn(main), { message: where }).toBe('dialog');
    // Round and round with Tab both ways: the focus never leaves the dialog.
    for (let i = 0; i < 30; i++) {
      await main.keyboard.press(i < 20 ? 'Tab' : 'Shift+Tab');
      expect(await focusIn(main), `${where}, key ${i + 1}`).toBe('dialog');
    }
    await main.keyboard.type('echo leak');
    await main.keyboard.press('Enter');
    await shot(main, `dialog-keyboard-${where.replace(/\s+/g, '-')}`);
    // Escape closes the dialog and only the dialog.
    await main.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    if (where === 'in full screen') await expect(pane).toHaveClass(/filled/);
    await expect(main.locator('[inert]')).toHaveCount(0);
    expect(wire.callsOf('console_send').length, where).toBe(sent);
  }
});
