// The signed-in canvas against the fake platform's assistant state: tiles, staging, focus, views,
// closing, and the answers that arrive late, wrong or never.
import type { Page } from '@playwright/test';
import { expect, test, type Fake } from './fixtures';
import { pauseClock } from './support/clock';
import { watchWire } from './support/wire';
import { PENDING_MS, SETTLED_MS } from '../src/canvas/pending';
import { QUEUE_WAIT_MS } from '../src/canvas/queue';
import { closeDrawerByHandle, openDrawer } from './support/canvas';
import { store } from './support/stored';

const NOTE = { id: 'note-1', title: 'Plan', text: '# Plan\n\nStep **one**, then <img src=x onerror="window.__pwned=1">' };
const GAMES = { id: 'games-1', title: 'Chess night' };
const SESSION = { project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' };

// How often the canvas asks for the assistant's state.
const STATE_POLL_MS = 2000;

const paneKeys = (page: Page) =>
  page.locator('.inf-pane:not(.offstage)').evaluateAll((els) => els.map((e) => e.getAttribute('data-key')));

async function signedIn(page: Page, openWindow: any, signIn: any, _fake: Fake, clock = false) {
  const wire = await watchWire(page);
  if (clock) await page.clock.install();
  const main = await openWindow('main', '', { page });
  await signIn(main);
  await wire.reload(main);
  await expect(main.locator('.inf-canvas')).toBeVisible();
  return { main, wire };
}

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
  const { main } = await signedIn(page, openWindow, signIn, fake);
  await expect.poll(() => paneKeys(main)).toEqual(['hq:velu', 'artifact:note-1', 'artifact:games-1', 'alpha:s1']);
  // The games artifact carries its title over its shelf; the note is text, not markup.
  await expect(main.locator('[data-key="artifact:games-1"] .pane-name')).toHaveText('Chess night');
  await expect(main.locator('[data-key="artifact:games-1"] .games-shelf')).toBeVisible();
  await expect(main.locator('[data-key="artifact:note-1"] strong')).toHaveText('one');
  await expect(main.locator('[data-key="artifact:note-1"] img')).toHaveCount(0);
  expect(await main.evaluate(() => (window as any).__pwned)).toBeUndefined();
  await shot(main, 'canvas-grid');

  // Staging by a double click on the header reaches the platform and lays the canvas out around the tile.
  await main.locator('[data-key="alpha:s1"] .pane-name').dblclick();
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
    await openDrawer(main);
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

test('a double-click inside a terminal tile belongs to the terminal; the header stages and unstages', async ({ page, openWindow, signIn, fake }) => {
  await fake.setState({ velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true }, tiles: [SESSION] });
  const { main, wire } = await signedIn(page, openWindow, signIn, fake);
  const pane = main.locator('[data-key="alpha:s1"]');
  await pane.locator('.pane-body').dblclick();
  await pane.locator('.pane-name').dblclick();
  await expect(pane).toHaveClass(/staged/);
  await pane.locator('.pane-body').dblclick();
  await pane.locator('.pane-name').dblclick();
  await expect(pane).not.toHaveClass(/staged/);
  await expect.poll(() => wire.callsOf('velu_stage')).toEqual([{ target: 'alpha:s1' }, { target: null }]);
});

test('the state is asked one call at a time: a late answer holds the next poll back', async ({ page, openWindow, signIn, fake }) => {
  await fake.setState({ artifacts: [{ id: 'first', title: 'First' }] });
  const { main, wire } = await signedIn(page, openWindow, signIn, fake, true);
  await runUntil(main, async () => (await paneKeys(main)).includes('artifact:first'));
  // From here the page asks for the state only when the test runs its clock forward.
  await pauseClock(main);
  // The next state request is answered with the state as it is now ("first"), kept back on the wire.
  const late = wire.hold('velu_state');
  await runUntil(main, async () => late.answered(), STATE_POLL_MS);
  const asked = () => wire.callsOf('velu_state').length;
  const before = asked();
  await fake.setState({ artifacts: [{ id: 'second', title: 'Second' }] });
  // However long the answer is kept back, no other state request goes out.
  await main.clock.runFor(STATE_POLL_MS * 5);
  expect(asked()).toBe(before);
  expect(await paneKeys(main)).toEqual(['artifact:first']);
  // Once it has arrived, the next poll goes out a period later and brings the new state.
  late.release();
  await runUntil(main, async () => (await paneKeys(main)).includes('artifact:second'), STATE_POLL_MS);
  expect(await paneKeys(main)).toEqual(['artifact:second']);
  expect(asked()).toBeGreaterThan(before);
});

test('a closed note the platform still lists comes back after its settle time', async ({ page, openWindow, signIn, fake, invoke }) => {
  await fake.setState({ artifacts: [NOTE] });
  const { main, wire } = await signedIn(page, openWindow, signIn, fake, true);
  await runUntil(main, async () => (await paneKeys(main)).includes('artifact:note-1'));
  // The settle time counts from the answer to the close: the clock stands still from before it.
  await pauseClock(main);
  // The platform confirms the close but goes on listing the note.
  await fake.behave({ method: 'POST', path: '/api/velu/artifact/close', status: 200, body: { ok: true }, times: 1 });
  await main.locator('[data-key="artifact:note-1"] .pane-close').click();
  await expect(main.locator('[data-key="artifact:note-1"]')).toHaveCount(0);
  await expect.poll(() => wire.received.filter((m) => m.includes('"ok":true')).length).toBeGreaterThan(0);
  await expect.poll(() => wire.callsOf('velu_artifact_close')).toEqual([{ id: 'note-1' }]);
  // A call answered after the confirmation: once it is back, the page has read the confirmation.
  await invoke(main, 'get_state');
  await main.clock.runFor(SETTLED_MS - 100);
  expect(await paneKeys(main)).toEqual([]);
  await main.clock.runFor(STATE_POLL_MS);
  await expect.poll(() => paneKeys(main)).toContain('artifact:note-1');
});

test('a close that never returns shows the tile again after thirty seconds, and the queue moves on', async ({ page, openWindow, signIn, fake }) => {
  await fake.setState({ artifacts: [NOTE], tiles: [SESSION] });
  const { main, wire } = await signedIn(page, openWindow, signIn, fake, true);
  await runUntil(main, async () => (await paneKeys(main)).includes('artifact:note-1'));
  // Both limits count from the clicks: the clock stands still from before them.
  await pauseClock(main);
  await fake.behave({ method: 'POST', path: '/api/velu/artifact/close', hang: true, times: 1 });
  await main.locator('[data-key="artifact:note-1"] .pane-close').click();
  await expect(main.locator('[data-key="artifact:note-1"]')).toHaveCount(0);
  // The next change waits for the hanging call at most ten seconds.
  await main.locator('[data-key="alpha:s1"] .pane-name').dblclick();
  await expect.poll(() => wire.callsOf('velu_artifact_close')).toEqual([{ id: 'note-1' }]);
  await main.clock.runFor(QUEUE_WAIT_MS - 100);
  expect(wire.callsOf('velu_stage')).toEqual([]);
  await main.clock.runFor(100);
  await expect.poll(() => wire.callsOf('velu_stage')).toEqual([{ target: 'alpha:s1' }]);
  // The closed tile stays hidden until thirty seconds after the click, then comes back.
  await main.clock.runFor(PENDING_MS - QUEUE_WAIT_MS - 100);
  expect(await paneKeys(main)).not.toContain('artifact:note-1');
  await main.clock.runFor(STATE_POLL_MS);
  await expect.poll(() => paneKeys(main)).toContain('artifact:note-1');
});

test('a web page opened from the menu is staged in the page, and the platform stage is cleared', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.setState({ tiles: [SESSION], stage: 'alpha:s1' });
  const { main } = await signedIn(page, openWindow, signIn, fake);
  await expect(main.locator('[data-key="alpha:s1"]')).toHaveClass(/staged/);
  // The address is asked by the application's own dialog, never the engine's prompt window.
  let engineAsked = false;
  main.once('dialog', (d: import('@playwright/test').Dialog) => ((engineAsked = true), d.dismiss()));
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: /^\+ Web page/ }).click();
  const ask = main.getByRole('dialog', { name: 'Web page' });
  await expect(ask).toContainText('Open a web page on the canvas — an address, or something to search for');
  await expect(ask.getByRole('textbox')).toBeFocused();
  await main.keyboard.type('https://example.test/page');
  await shot(main, 'canvas-web-page-dialog');
  await main.keyboard.press('Enter');
  await expect(ask).toHaveCount(0);
  expect(engineAsked).toBe(false);
  const web = main.locator('.inf-pane.web');
  await expect(web).toHaveClass(/staged/);
  expect(await web.getAttribute('data-key')).toMatch(/^web:own-web-[0-9a-z]+-1$/);
  await expect.poll(async () => (await fake.state()).stage).toBeNull();
  // The headless application has no window layer: the browser tile's hole says so.
  await expect(web.locator('.pane-name')).toHaveText('example.test');
  await expect(web.locator('.browser-hole-text')).toHaveText('browser tiles need the window layer');
});

test('a long chat history draws only the lines in view, from its end', async ({ page, openWindow, signIn, fake }) => {
  const chat = Array.from({ length: 3000 }, (_, i) => ({
    id: 'c' + i,
    from: i % 2 ? 'velu' : 'you',
    text: `line ${i}` + (i % 7 === 0 ? ' — and a longer one that wraps over more than one row of the log, as replies do' : ''),
  }));
  await fake.setState({ chat });
  const { main } = await signedIn(page, openWindow, signIn, fake);
  await openDrawer(main);
  const log = main.locator('.chat-log');
  await expect(log.getByText('line 2999', { exact: true })).toBeVisible();
  expect(await log.locator('.chat-line').count()).toBeLessThan(120);

  // Scrolled to the top, the first lines are drawn in place of the last ones.
  await log.evaluate((el: HTMLElement) => (el.scrollTop = 0));
  await expect(log.getByText('line 0 — and a longer one', { exact: false })).toBeVisible();
  await expect(log.getByText('line 2999', { exact: true })).toHaveCount(0);
  expect(await log.locator('.chat-line').count()).toBeLessThan(120);

  // A new line takes the log back to its end.
  await fake.setState({ chat: [...chat, { id: 'c3000', from: 'velu', text: 'the newest line' }] });
  await expect(log.getByText('the newest line')).toBeVisible({ timeout: 10_000 });
});

// The boxes of two elements overlap.
const overlaps = (a: { x: number; y: number; width: number; height: number }, b: { x: number; y: number; width: number; height: number }) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

for (const size of [{ width: 1040, height: 720 }, { width: 600, height: 420 }]) {
  test(`the microphone's state lies clear of every tile and of the dock (${size.width} × ${size.height})`, async ({ page, openWindow, signIn, fake, shot }) => {
    await page.setViewportSize(size);
    // Four tiles: a second row begins at the bottom left, where the pill is.
    await fake.setState({ artifacts: [NOTE, GAMES, { id: 'library-1', title: 'Library' }, { id: 'note-2', title: 'Later', text: 'Later' }] });
    const main: Page = (await signedIn(page, openWindow, signIn, fake)).main;
    await expect(main.locator('.inf-pane:not(.offstage)')).toHaveCount(4);
    const pill = main.locator('.velu-mic-state');
    // The grid, one tile in focus with the dock beside it, and Background only.
    const views: [string, () => Promise<void>][] = [
      ['the grid', async () => {}],
      ['a tile in focus', () => main.locator('.inf-pane.games .pane-focus').click()],
      ['Background only', async () => {
        await main.keyboard.press('Escape');
        await openDrawer(main);
        await main.getByRole('button', { name: 'Canvas menu' }).click();
        await main.locator('.menu-panel [role^="menuitem"]', { hasText: 'Background only' }).click();
        await closeDrawerByHandle(main);
      }],
    ];
    for (const [view, show] of views) {
      await show();
      await expect(pill).toBeVisible();
      const p = (await pill.boundingBox())!;
      // Every pane scrolled to its lowest, and every button of the dock.
      await main.locator('.inf-panes').evaluate((e) => e.scrollTo(0, e.scrollHeight));
      for (const box of await main.locator('.inf-pane:not(.offstage), .inf-dock > *').all()) {
        if (!(await box.isVisible())) continue;
        const b = (await box.boundingBox())!;
        expect(overlaps(p, b), `${view}: ${await box.getAttribute('class')}`).toBe(false);
      }
      await shot(main, `canvas-mic-pill-${view.replace(/\s+/g, '-')}-${size.width}`);
    }
  });
}

test('her replies are drawn in the theme’s text colour in every theme, never in its accent', async ({ page, openWindow, signIn, fake }) => {
  await fake.setState({ chat: [{ id: 'line-1', from: 'you', text: 'Build it' }, { id: 'line-2', from: 'velu', text: 'Built, and deployed.' }] });
  const main: Page = (await signedIn(page, openWindow, signIn, fake)).main;
  await openDrawer(main);
  const line = main.locator('.chat-line.velu');
  await expect(line).toHaveText('Built, and deployed.');
  const { THEMES } = await import('../src/theme/themes');
  for (const theme of THEMES) {
    await store(main, 'bw-theme', theme.id);
    await main.reload();
    await openDrawer(main);
    await expect(main.locator('html')).toHaveAttribute('data-theme', theme.id);
    const [color, text, accent] = await line.evaluate((el) => {
      const probe = (v: string) => {
        const s = document.createElement('span');
        s.style.color = `var(${v})`;
        document.body.appendChild(s);
        const c = getComputedStyle(s).color;
        s.remove();
        return c;
      };
      return [getComputedStyle(el).color, probe('--text'), probe('--accent')];
    });
    expect(color, theme.id).toBe(text);
    expect(color, theme.id).not.toBe(accent);
  }
});
