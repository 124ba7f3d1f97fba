// The canvas frame as it looks and behaves in the skin: the menu at its button, the drawer's
// handle, the tasks popover, the dock, the wallpaper and the rows' ink, the dialogs, a tile in full
// screen and the symbols the pages draw.
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { openDrawer, signedIn } from './support/canvas';
import { pauseClock } from './support/clock';
import { boxedInPage, pageSymbols } from './support/glyphs';
import { watchWire } from './support/wire';
import { CLICK_TOGGLE_MS } from '../src/canvas/ChatDrawer';
import { SIGN_OUT_FAILED } from '../src/views/CanvasShell';

const SESSION = { project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' };
const NOTE = { id: 'note-1', title: 'Release checklist', text: 'Every step of the spring release, from the first branch cut to the announcement and the follow-up fixes' };
const GAMES = { id: 'games-1', title: 'Games' };

const box = async (l: Locator) => (await l.boundingBox())!;

// The colour a computed style gives, as [r, g, b, a].
const rgba = (text: string): number[] => {
  const m = /rgba?\(([^)]+)\)/.exec(text);
  if (!m) throw new Error('not a colour: ' + text);
  const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
  return [p[0], p[1], p[2], p[3] ?? 1];
};
const style = (l: Locator, prop: string) => l.evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);

// Contrast ratio of two opaque colours.
function contrast(a: number[], b: number[]): number {
  const lum = (c: number[]) =>
    [0, 1, 2].map((i) => {
      const s = c[i] / 255;
      return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
    }).reduce((acc, v, i) => acc + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [x, y] = [lum(a), lum(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

async function openMenu(main: Page) {
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await expect(main.getByRole('menu')).toBeVisible();
}

test('the canvas menu opens at its button, with whole labels, and takes the keyboard', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.setState({ tiles: [SESSION] });
  const main = await signedIn(page, openWindow, signIn);
  await openDrawer(main);
  const button = main.getByRole('button', { name: 'Canvas menu' });
  await button.click();
  const menu = main.getByRole('menu');
  await expect(menu).toBeVisible();

  // Right-aligned with the button; the button sits low in the window, so the panel opens above it.
  // Both are measured in one go, and again until they agree: the drawer may still be settling
  // its height, and the menu follows it.
  const offsets = () =>
    main.evaluate(() => {
      const b = document.querySelector('[aria-label="Canvas menu"]')!.getBoundingClientRect();
      const m = document.querySelector('[role="menu"]')!.getBoundingClientRect();
      const right = Math.abs(m.right - b.right), above = Math.abs(m.bottom - (b.top - 6));
      return right <= 1.5 && above <= 1.5 ? 'aligned' : JSON.stringify({ right, above });
    });
  await expect.poll(offsets).toBe('aligned');
  // A voice note that comes or goes changes the room the drawer keeps clear under its typing box:
  // the button moves although nothing inside the drawer changed size, and the panel follows it.
  const hudClear = (value: string | null) =>
    main.evaluate((v) => {
      if (v === null) document.documentElement.style.removeProperty('--velu-hud-clear');
      else document.documentElement.style.setProperty('--velu-hud-clear', v);
    }, value);
  await hudClear('120px');
  await expect.poll(offsets).toBe('aligned');
  await hudClear(null);
  await expect.poll(offsets).toBe('aligned');

  // Every entry's label stands on one line beside the check column, and its hint under it.
  const items = menu.locator('[role="menuitem"], [role="menuitemradio"]');
  const rows = await items.evaluateAll((els) =>
    els.map((el) => {
      const label = el.querySelector('.menu-label')!.getBoundingClientRect();
      const hint = el.querySelector('.menu-hint')?.getBoundingClientRect();
      const line = parseFloat(getComputedStyle(el.querySelector('.menu-label')!).lineHeight) || 20;
      return { text: el.querySelector('.menu-label')!.textContent, left: label.left - el.getBoundingClientRect().left, height: label.height, line, hintBelow: hint ? hint.top >= label.bottom - 1 : true };
    }),
  );
  expect(rows.length).toBeGreaterThan(10);
  for (const r of rows) {
    expect.soft(r.height, r.text ?? '').toBeLessThan(r.line * 1.5);
    expect.soft(r.left, r.text ?? '').toBeGreaterThanOrEqual(16);
    expect.soft(r.hintBelow, r.text ?? '').toBe(true);
  }
  await shot(main, 'frame-menu');

  // The first entry has the keyboard at the first opening; arrows move, Escape closes and hands
  // the keyboard back to the button.
  await expect(items.first()).toBeFocused();
  await main.keyboard.press('ArrowDown');
  await expect(items.nth(1)).toBeFocused();
  await main.keyboard.press('ArrowUp');
  await main.keyboard.press('ArrowUp');
  await expect(items.last()).toBeFocused();
  await main.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expect(button).toBeFocused();
});

test('the drawer closes by its handle once it has been open a moment', async ({ page, openWindow, signIn }) => {
  await page.clock.install();
  const main = await signedIn(page, openWindow, signIn);
  // From here only the test moves the page's time: the pointer's arrival and its click are one
  // moment, however long the machine takes between them.
  await pauseClock(main);
  const handle = main.locator('.drawer-handle');
  const panel = main.locator('.drawer-panel');
  await handle.click();
  await expect(panel).toBeVisible();
  await main.clock.runFor(CLICK_TOGGLE_MS + 50);
  await handle.click();
  await expect(panel).toBeHidden();
  // And opens again with the next click.
  await main.clock.runFor(500);
  await handle.click();
  await expect(panel).toBeVisible();
});

test('the tasks popover floats above the drawer and its bars show progress', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.control('model', {
    tasks: [
      { id: 't1', kind: 'build', project: 'alpha', state: 'running', step: 1, totalSteps: 1, label: 'building', progress: 0.4 },
      { id: 't2', kind: 'icon', project: 'beta', state: 'done', step: 1, totalSteps: 1, label: 'icon generated' },
    ],
  });
  const main = await signedIn(page, openWindow, signIn);
  await openDrawer(main);
  await expect(main.locator('.bw-busy-count')).toHaveText('1');
  await main.locator('.bw-chip-btn').click();
  const pop = main.locator('.bw-tasks');
  await expect(pop.locator('.task-row')).toHaveCount(2);
  const p = await box(pop);
  const d = await box(main.locator('.drawer-panel'));
  expect(p.y + p.height).toBeLessThanOrEqual(d.y);
  const meters = pop.locator('.task-row .task-meter');
  const fills = pop.locator('.task-row .task-fill');
  for (const [i, share] of [[0, 0.4], [1, 1]] as const) {
    const meter = await box(meters.nth(i));
    const fill = await box(fills.nth(i));
    expect(fill.height).toBeGreaterThan(0);
    expect(Math.abs(fill.width - meter.width * share)).toBeLessThanOrEqual(1.5);
  }
  await shot(main, 'frame-tasks');
});

test('the dock marks focused tiles and keeps one line in a narrow window; pane names keep their room', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.setState({ artifacts: [NOTE, GAMES], tiles: [SESSION] });
  const main = await signedIn(page, openWindow, signIn);
  const note = main.locator('[data-key="artifact:note-1"]');
  await expect(note.locator('.pane-callsign')).toBeVisible();

  // The header gives the blurb's room away before the name's.
  const name = note.locator('.pane-name');
  expect(await name.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
  expect(await note.locator('.pane-blurb').evaluate((el) => el.scrollWidth > el.clientWidth)).toBe(true);

  // Focusing the note brings the dock; its button is marked, the others are not.
  await note.locator('.pane-focus').click();
  const dock = main.locator('.inf-dock');
  await expect(dock.locator('.dock-btn')).toHaveCount(3);
  const marked = dock.locator('.dock-btn.out');
  await expect(marked).toHaveCount(1);
  const accent = rgba(await main.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim().replace(/^#(..)(..)(..)$/, (_, r, g, b) => `rgb(${parseInt(r, 16)}, ${parseInt(g, 16)}, ${parseInt(b, 16)})`)));
  expect(rgba(await style(marked, 'border-top-color')).slice(0, 3)).toEqual(accent.slice(0, 3));
  const plain = dock.locator('.dock-btn:not(.out)').first();
  expect(rgba(await style(plain, 'border-top-color')).slice(0, 3)).not.toEqual(accent.slice(0, 3));
  await shot(main, 'frame-dock');

  // In a narrow window the dock is a strip, its buttons one line high.
  await main.setViewportSize({ width: 700, height: 720 });
  await expect(dock).toHaveClass(/strip/);
  for (const h of await dock.locator('.dock-btn, .dock-all').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height))) expect(h).toBeLessThan(48);
  expect((await box(dock)).height).toBeLessThan(70);
  await shot(main, 'frame-dock-strip');
  await main.setViewportSize({ width: 1280, height: 720 });
  await main.keyboard.press('Escape');
});

test('the wallpaper is shaded by its blur, and the progress rows read over it', async ({ page, openWindow, signIn, fake, shot }) => {
  // A white wallpaper: sharp, the shade makes it dark enough for light ink; blurred, dark ink.
  await page.addInitScript(() => {
    const c = document.createElement('canvas');
    c.width = 16;
    c.height = 9;
    const g = c.getContext('2d')!;
    g.fillStyle = '#fff';
    g.fillRect(0, 0, 16, 9);
    localStorage.setItem('tbx-canvas-bg', c.toDataURL('image/png'));
  });
  await fake.setState({ tiles: [SESSION], view: 'compact', blur: 0 });
  const main = await signedIn(page, openWindow, signIn);
  const shade = main.locator('.inf-shade');
  await expect.poll(() => style(shade, 'opacity').then(Number)).toBeCloseTo(0.384, 3);
  expect(rgba(await style(shade, 'background-color')).slice(0, 3)).toEqual([3, 7, 13]);

  const row = main.locator('.pulse-row');
  const open = row.locator('.pulse-open');
  await expect.poll(() => style(row, '--ink').then((s) => s.trim())).toBe('#f2f7ff');
  // The "open" button reads in the row's ink, not in the theme's (dark) text colour.
  expect(rgba(await style(open, 'color')).slice(0, 3)).toEqual([242, 247, 255]);
  await shot(main, 'frame-progress-sharp');

  await fake.setState({ blur: 40 });
  await expect.poll(() => style(shade, 'opacity').then(Number)).toBe(0);
  await expect.poll(() => style(row, '--ink').then((s) => s.trim())).toBe('#0a1018');
  expect(rgba(await style(open, 'color')).slice(0, 3)).toEqual([10, 16, 24]);
  await shot(main, 'frame-progress-blurred');
  await fake.setState({ view: 'grid', blur: 32 });
});

test('the video bar reads light on its dark strip in a light theme', async ({ page, openWindow, signIn, fake, shot }) => {
  await page.route('https://www.youtube.com/**', (r) => r.fulfill({ contentType: 'text/html', body: '<html><body></body></html>' }));
  await fake.setState({ artifacts: [{ id: 'youtube-1', title: 'Talk', text: 'https://youtu.be/dQw4w9WgXcQ' }] });
  const main = await signedIn(page, openWindow, signIn);
  expect(await main.evaluate(() => document.documentElement.dataset.theme)).toBe('spaceship');
  const pane = main.locator('[data-key="artifact:youtube-1"]');
  const bar = pane.locator('.yt-bar');
  await expect(bar).toBeVisible();
  // The bar is black at 60 % over the player's black.
  for (const part of [bar.locator('.yt-time'), bar.getByRole('button', { name: 'CC' }), bar.getByRole('button', { name: '⤢' }), pane.locator('.pane-stamp.over-video')]) {
    expect(contrast(rgba(await style(part, 'color')), [0, 0, 0])).toBeGreaterThan(7);
  }
  // The header names the video by its callsign as well, as every pane does.
  const callsign = await pane.locator('.pane-stamp.over-video').textContent();
  expect(callsign).toBeTruthy();
  await expect(pane.locator('.pane-head .pane-callsign')).toHaveText(callsign!);
  await shot(main, 'frame-video');
});

test('settings and new project show in the dialog skin over the blurred backdrop', async ({ page, openWindow, signIn, shot }) => {
  const main = await signedIn(page, openWindow, signIn);
  for (const [entry, label] of [['⚙ Settings', 'Settings'], ['+ New project', 'New project']] as const) {
    await openMenu(main);
    await main.getByRole('menuitem', { name: entry }).click();
    const dialog = main.getByRole('dialog', { name: label });
    await expect(dialog).toBeVisible();
    expect(await style(dialog, 'border-image-source')).toContain('/themes/spaceship/modal.png');
    expect(await style(dialog, 'border-top-width')).toBe('20px');
    const backdrop = dialog.locator('xpath=..');
    expect(await style(backdrop, 'backdrop-filter')).toBe('blur(2px)');
    expect(rgba(await style(backdrop, 'background-color'))).toEqual([4, 12, 32, 0.55]);
    await shot(main, 'frame-dialog-' + label.toLowerCase().replace(' ', '-'));
    // A click outside closes it (Escape does too: dialogs.spec.ts).
    await backdrop.click({ position: { x: 5, y: 5 } });
    await expect(dialog).toHaveCount(0);
  }
});

test('a tile in full screen covers the whole window without its header', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.setState({ artifacts: [NOTE, GAMES], tiles: [SESSION] });
  const main = await signedIn(page, openWindow, signIn);
  const note = main.locator('[data-key="artifact:note-1"]');
  await note.locator('.pane-fill').click();
  await expect(note).toHaveClass(/filled/);
  await expect(note.locator('.pane-head')).toBeHidden();
  const r = await box(note);
  const view = main.viewportSize()!;
  expect([r.x, r.y, r.width, r.height]).toEqual([0, 0, view.width, view.height]);
  expect(rgba(await style(note, 'background-color'))[3]).toBe(1);
  // Nothing of the other tiles is drawn over or through it.
  for (const [x, y] of [[20, 20], [view.width - 20, 20], [view.width / 2, view.height / 2]]) {
    expect(await main.evaluate(([px, py]) => !!document.elementFromPoint(px, py)?.closest('[data-key="artifact:note-1"]'), [x, y])).toBe(true);
  }
  await shot(main, 'frame-fullscreen');
  await main.keyboard.press('Escape');
  await expect(note).not.toHaveClass(/filled/);
  await expect(note.locator('.pane-head')).toBeVisible();
});

test('every symbol the pages use draws as a glyph', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.setState({ artifacts: [NOTE, GAMES], tiles: [SESSION] });
  const main = await signedIn(page, openWindow, signIn);
  const symbols = pageSymbols();
  expect(symbols).toEqual(expect.arrayContaining(['⛶', '⛨', '⏸', '🎙', '🔒', '🔔', '🔕', '🔇', '🗀', '⧉', '💀']));
  expect(await main.evaluate(boxedInPage, symbols)).toEqual([]);
  await main.locator('[data-key="artifact:note-1"] .pane-focus').click();
  await expect(main.locator('.inf-dock .dock-glyph')).toHaveCount(3);
  await shot(main, 'frame-glyphs');
  await main.keyboard.press('Escape');
});

test('a sign-out that fails says so and keeps the canvas; canvas notes stand clear of the typing box', async ({ page, openWindow, signIn, shot }) => {
  const wire = await watchWire(page);
  wire.answer('clear_token', () => ({ error: 'the keyring is locked' }));
  const main = await signedIn(page, openWindow, signIn);
  await openMenu(main);
  await main.getByRole('menuitem', { name: 'Sign out' }).click();
  // The pages' own dialog says so, over the canvas that stays; no window of the engine's own.
  const said = main.getByRole('dialog', { name: 'Sign out' });
  await expect(said).toContainText(SIGN_OUT_FAILED + 'the keyring is locked');
  expect(wire.callsOf('dialog:alert')).toEqual([]);
  await expect(main.locator('.inf-canvas')).toBeVisible();
  await main.keyboard.press('Escape');
  await expect(said).toHaveCount(0);

  // A note over the open drawer stands above its typing box.
  await openDrawer(main);
  await expect(main.locator('.chat-form textarea')).toBeVisible();
  await main.evaluate(() => {
    const notes = document.createElement('div');
    notes.className = 'canvas-notes';
    notes.innerHTML = '<div class="canvas-note">No tile called Falcon here, and nothing on this canvas is named.</div>';
    document.querySelector('.inf-canvas')!.appendChild(notes);
  });
  const n = await box(main.locator('.canvas-note'));
  const t = await box(main.locator('.chat-form textarea'));
  expect(n.y + n.height).toBeLessThanOrEqual(t.y);
  await shot(main, 'frame-note-over-drawer');
});
