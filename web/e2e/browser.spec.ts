// The browser tile on the canvas: the native view is opened over the tile's hole and kept in step
// with it, the bar drives history, address and sound, navigation events reach the bar, and tile
// intents open a video tile. The headless application has no window layer, so the tile commands
// are answered on the wire; the last test lets the real answer through.
import type { Page } from '@playwright/test';
import { expect, test, type Fake } from './fixtures';
import { pauseClock, queuedTasksRun } from './support/clock';
import { watchWire, type Wire } from './support/wire';

const VELU = { project: 'hq', sid: 'velu', name: 'Velu', live: true };
const WEB = { id: 'browser-docs', title: 'Docs', text: 'example.com' };

const paneKeys = (page: Page) =>
  page.locator('.inf-pane:not(.offstage)').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')));

async function canvas(page: Page, openWindow: any, signIn: any, fake: Fake, answerTiles: boolean) {
  await fake.setState({ velu: VELU, artifacts: [WEB] });
  const wire = await watchWire(page);
  if (answerTiles) {
    wire.answer('browser_open', (a) => ({ value: a.url === 'example.com' ? 'https://example.com/' : String(a.url) }));
    wire.answer('browser_navigate', (a) => ({ value: 'https://' + String(a.url) + '/' }));
    wire.answer('browser_mute', (a) => ({ value: a.muted }));
    wire.answer('browser_video', () => ({ value: '{"found":false}' }));
    for (const cmd of ['browser_bounds', 'browser_history', 'browser_focus', 'browser_close']) wire.answer(cmd, () => ({ value: null }));
  }
  const main = await openWindow('main', '', { page });
  await signIn(main);
  await wire.reload(main);
  await expect(main.locator('.inf-canvas')).toBeVisible();
  return { main, wire };
}

const lastBounds = (wire: Wire) => {
  const all = wire.callsOf('browser_bounds');
  return all[all.length - 1] ?? null;
};

test('the native view follows the hole, the bar drives the page, intents open a video', async ({ page, openWindow, signIn, fake, shot }) => {
  const { main, wire } = await canvas(page, openWindow, signIn, fake, true);
  const pane = main.locator('[data-key="artifact:browser-docs"]');
  const hole = pane.locator('.browser-hole');
  await expect(hole).toBeVisible();

  // Opened once, with the typed address and the hole's rectangle.
  await expect.poll(() => wire.callsOf('browser_open').length).toBe(1);
  const opened = wire.callsOf('browser_open')[0];
  expect(opened).toMatchObject({ id: 'browser-docs', url: 'example.com' });
  const box = (await hole.boundingBox())!;
  expect(Math.abs(Number(opened.x) - box.x)).toBeLessThan(2);
  expect(Math.abs(Number(opened.width) - box.width)).toBeLessThan(2);
  await expect.poll(() => lastBounds(wire)).toMatchObject({ id: 'browser-docs', visible: true, x: Math.round(box.x), y: Math.round(box.y) });
  expect(wire.callsOf('browser_video')[0]).toMatchObject({ id: 'browser-docs', action: 'probe' });

  // Navigation events drive the spinner.
  wire.push('browser:nav', { id: 'browser-docs', url: 'https://example.com/next', loading: true });
  await expect(pane.getByRole('status', { name: 'Loading this page' })).toBeVisible();
  wire.push('browser:nav', { id: 'other', url: 'https://elsewhere.test/', loading: false });
  await expect(pane.getByRole('status', { name: 'Loading this page' })).toBeVisible();
  wire.push('browser:nav', { id: 'browser-docs', url: 'https://example.com/next', loading: false });
  await expect(pane.getByRole('status', { name: 'Loading this page' })).toHaveCount(0);

  // History buttons and the sound switch.
  await pane.getByRole('button', { name: 'Back' }).click();
  await pane.getByRole('button', { name: 'Forward' }).click();
  await pane.getByRole('button', { name: 'Reload' }).click();
  expect(wire.callsOf('browser_history').map((a) => a.delta)).toEqual([-1, 1, 0]);
  await pane.getByRole('button', { name: 'Mute this page' }).click();
  await expect(pane.getByRole('button', { name: 'Muted — click to let this page play sound' })).toBeVisible();
  await expect.poll(() => wire.callsOf('browser_mute').map((a) => a.muted)).toContain(true);
  // The pane says so too, in its chip and its header's tooltip.
  await expect(pane.locator('.pane-chip')).toHaveText('web 🔇');
  await expect(pane.locator('.pane-head')).toHaveAttribute('title', / — muted$/);

  // Staged, the bar has an address field that shows the current page and navigates on Enter.
  await pane.locator('.pane-name').dblclick();
  await expect(pane).toHaveClass(/staged/);
  const address = pane.getByRole('textbox', { name: 'Address' });
  await expect(address).toHaveValue('https://example.com/next');
  await expect(address).toHaveAttribute('placeholder', 'Address, or something to search for');
  await address.fill('news.example');
  await address.press('Enter');
  await expect.poll(() => wire.callsOf('browser_navigate')).toEqual([{ id: 'browser-docs', url: 'news.example' }]);
  await expect(address).toHaveValue('https://news.example/');
  await shot(main, 'browser-tile-staged');

  // A dialog over the whole canvas hides the native view; gone again, the view comes back.
  await main.evaluate(() => {
    const d = document.createElement('div');
    d.className = 'modal-backdrop';
    d.id = 'test-backdrop';
    Object.assign(d.style, { position: 'fixed', inset: '0', zIndex: '9999' });
    document.body.appendChild(d);
  });
  await expect.poll(() => lastBounds(wire)?.visible).toBe(false);
  await main.evaluate(() => document.getElementById('test-backdrop')!.remove());
  await expect.poll(() => lastBounds(wire)?.visible).toBe(true);

  // Intents: a valid video opens a video tile, anything else is ignored.
  wire.push('browser:tile-intent', { id: 'browser-docs', kind: 'open-youtube', video: 'a b', title: 'Bad' });
  wire.push('browser:tile-intent', { id: 'browser-docs', kind: 'open-youtube', video: 'abc_DEF-12', title: 'Hello World' });
  await expect.poll(async () => (await paneKeys(main)).filter((k) => k?.startsWith('yt:')).length).toBe(1);
});

test('a page in a tile opens at most three pop-up tiles until it loads another page', async ({ page, openWindow, signIn, fake }) => {
  const { main, wire } = await canvas(page, openWindow, signIn, fake, true);
  await expect.poll(() => wire.callsOf('browser_open').length).toBe(1);
  const popups = () => main.locator('[data-key^="web:"]').count();
  for (let i = 0; i < 10; i++) wire.push('browser:popup', { id: 'browser-docs', url: `https://pop.example/${i}` });
  // The page loads another page: one more may open. Seeing it means all ten before were read.
  wire.push('browser:nav', { id: 'browser-docs', url: 'https://example.com/next', loading: true });
  wire.push('browser:popup', { id: 'browser-docs', url: 'https://pop.example/after' });
  await expect.poll(() => wire.callsOf('browser_open').some((a) => a.url === 'https://pop.example/after')).toBe(true);
  expect(await popups()).toBe(4);
  expect(wire.callsOf('browser_open').map((a) => a.url).filter((u) => String(u).startsWith('https://pop.example/'))).toEqual([
    'https://pop.example/0',
    'https://pop.example/1',
    'https://pop.example/2',
    'https://pop.example/after',
  ]);
});

test('without a window layer the hole says why, and closing the tile closes its view', async ({ page, openWindow, signIn, fake, shot }) => {
  const { main, wire } = await canvas(page, openWindow, signIn, fake, false);
  const pane = main.locator('[data-key="artifact:browser-docs"]');
  await expect(pane.locator('.browser-hole-text')).toHaveText('browser tiles need the window layer');
  await shot(main, 'browser-tile-failed');
  await pane.locator('.pane-close').click();
  await expect.poll(() => wire.callsOf('browser_close')).toContainEqual({ id: 'browser-docs' });
});

test('a page that never finishes loading stops the spinner after 20 seconds', async ({ page, openWindow, signIn, fake }) => {
  await page.clock.install();
  const { main, wire } = await canvas(page, openWindow, signIn, fake, true);
  const pane = main.locator('[data-key="artifact:browser-docs"]');
  const spinner = pane.getByRole('status', { name: 'Loading this page' });
  const live = async () => (await pane.count()) > 0 && (await pane.locator('.browser-hole-text').count()) === 0;
  for (let i = 0; i < 20 && !(await live()); i++) await main.clock.runFor(2000);
  expect(await live()).toBe(true);

  // Held still from here (which also ends the watchdog of the first load): only the steps below
  // move the clock.
  await pauseClock(main);
  await expect(spinner).toHaveCount(0);
  wire.push('browser:nav', { id: 'browser-docs', url: 'https://example.com/slow', loading: true });
  await expect(spinner).toBeVisible();
  // The watchdog is set by an effect that runs from a task React posts after that render.
  await queuedTasksRun(main);
  await main.clock.runFor(19_000);
  await expect(spinner).toBeVisible();
  await main.clock.runFor(1_500);
  await expect(spinner).toHaveCount(0);
});
