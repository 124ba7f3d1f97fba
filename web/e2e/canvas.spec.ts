// The signed-in canvas against the fake platform's assistant state: tiles, staging, focus, views,
// closing, and the answers that arrive late, wrong or never.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';

const NOTE = { id: 'note-1', title: 'Plan', text: '# Plan\n\nStep **one**, then <img src=x onerror="window.__pwned=1">' };
const GAMES = { id: 'games-1', title: 'Chess night' };
const SESSION = { project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' };

const paneKeys = (page: Page) =>
  page.locator('.inf-pane:not(.offstage)').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')));

async function signedIn(page: Page, openWindow: any, signIn: any, clock = false) {
  if (clock) await page.clock.install();
  const main = await openWindow('main', '', { page });
  await signIn(main);
  await main.reload();
  await expect(main.locator('.inf-canvas')).toBeVisible();
  return main;
}

// The assistant's commands come with the back end's assistant module; until it stands, these
// flows have nothing to drive them.
test.beforeEach(async ({ openWindow, invoke }) => {
  const probe = await openWindow('main');
  const missing = await invoke(probe, 'velu_state').then(
    () => false,
    (e: unknown) => /Command velu_state not found/.test(String(e)),
  );
  await probe.close();
  test.skip(missing, 'the back end has no velu_state command yet');
});

// Runs the page's clock forward one poll at a time until the condition holds.
async function runUntil(page: Page, fn: () => Promise<boolean>, step = 2000, max = 40) {
  for (let i = 0; i < max; i++) {
    if (await fn()) return;
    await page.clock.runFor(step);
  }
  expect(await fn()).toBe(true);
}

test('signing in shows the platform tiles; staging, focus, views and closing work', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.setState({ velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true }, artifacts: [NOTE, GAMES], tiles: [SESSION] });
  const main = await signedIn(page, openWindow, signIn);
  await expect.poll(() => paneKeys(main)).toEqual(['hq:velu', 'artifact:note-1', 'artifact:games-1', 'alpha:s1']);
  // A kind whose body is not built yet is a plain pane with its title; the note is text, not markup.
  await expect(main.locator('[data-key="artifact:games-1"] .pane-plain-title')).toHaveText('Chess night');
  await expect(main.locator('[data-key="artifact:note-1"] strong')).toHaveText('one');
  await expect(main.locator('[data-key="artifact:note-1"] img')).toHaveCount(0);
  expect(await main.evaluate(() => (window as any).__pwned)).toBeUndefined();
  await shot(main, 'canvas-grid');

  // Staging by double click reaches the platform and lays the canvas out around the tile.
  await main.locator('[data-key="alpha:s1"] .pane-body').dblclick();
  await expect(main.locator('[data-key="alpha:s1"]')).toHaveClass(/staged/);
  await expect.poll(async () => (await fake.state()).stage).toBe('alpha:s1');

  // Focus one tile: only it stays, the dock lists everything; Escape brings the grid back.
  await main.locator('[data-key="artifact:note-1"] .pane-focus').click();
  await expect.poll(() => paneKeys(main)).toEqual(['artifact:note-1']);
  await expect(main.locator('.inf-dock .dock-btn')).toHaveCount(4);
  await expect.poll(async () => (await fake.state()).focus).toEqual(['artifact:note-1']);
  await main.keyboard.press('Escape');
  await expect.poll(async () => (await fake.state()).focus).toEqual([]);

  // Views through the menu.
  const menu = async (label: string) => {
    await main.locator('.drawer-handle').click();
    await main.getByRole('button', { name: 'Canvas menu' }).click();
    await main.getByRole('menuitemradio', { name: new RegExp('^' + label) }).click();
  };
  await menu('Progress');
  await expect(main.locator('.pulse-row')).toHaveCount(1);
  await expect(main.locator('.pulse-row .pulse-who')).toHaveText('Builder');
  await expect.poll(async () => (await fake.state()).view).toBe('compact');
  await shot(main, 'canvas-progress');
  await menu('Background only');
  await expect.poll(() => paneKeys(main)).toEqual([]);
  await expect(main.locator('.inf-dock')).toBeVisible();
  await menu('Grid');
  await expect.poll(async () => (await fake.state()).view).toBe('grid');

  // Closing a note: gone at once, and the platform forgets it.
  await main.keyboard.press('Escape');
  await main.locator('[data-key="artifact:note-1"] .pane-close').click();
  await expect(main.locator('[data-key="artifact:note-1"]')).toHaveCount(0);
  await expect.poll(async () => (await fake.state()).artifacts.map((a: { id: string }) => a.id)).toEqual(['games-1']);
  const reported = (await fake.control('model')).reported.tiles;
  const mine = Object.values(reported)[0] as { device: string; tiles: { key: string }[] };
  expect(mine.tiles.map((t) => t.key)).toContain('artifact:games-1');
});

test('an older state answer that arrives after a newer one is dropped', async ({ page, openWindow, signIn, fake }) => {
  // Every message the page's bridge receives, to see when the late answer has been handed over.
  const frames: string[] = [];
  page.on('websocket', (ws) => ws.on('framereceived', (f) => frames.push(String(f.payload))));
  await fake.setState({ artifacts: [{ id: 'first', title: 'First' }] });
  const main = await signedIn(page, openWindow, signIn, true);
  await runUntil(main, async () => (await paneKeys(main)).includes('artifact:first'));
  const carriesFirst = () => frames.filter((f) => f.includes('"id":"first"')).length;
  const before = carriesFirst();
  // The next state request is answered with the state as it is now ("first"), three seconds late.
  await fake.behave({ method: 'GET', path: '/api/velu/state', delayMs: 3000, times: 1 });
  await main.clock.runFor(2000);
  await expect.poll(async () => (await fake.requests()).filter((r) => r.path === '/api/velu/state').length).toBeGreaterThan(0);
  await fake.setState({ artifacts: [{ id: 'second', title: 'Second' }] });
  await main.clock.runFor(2000);
  await expect.poll(() => paneKeys(main)).toEqual(['artifact:second']);
  await expect.poll(carriesFirst, { timeout: 10000 }).toBe(before + 1);
  await main.clock.runFor(10);
  expect(await paneKeys(main)).toEqual(['artifact:second']);
});
