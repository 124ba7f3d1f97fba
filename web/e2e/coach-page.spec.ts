// Our own coach page in a coach tile, against the real back end with the fake coding-agent tool as
// the coach: a typed turn streams the tool's answer back, and the page's tools work without a coach
// server (sample games, ticks kept in the page) and with one (a stand-in answered by the test).
import type { Page } from '@playwright/test';
import { resolve } from 'node:path';
import { expect, test } from './fixtures';
import { pauseClock } from './support/clock';

// How often the Habit Tracker reads the account again, and the Reminder's tick.
const REFRESH_MS = 20_000;
const REMINDER_TICK_MS = 250;

const FAKE_TOOL_DIR = resolve(import.meta.dirname, '..', '..', 'tests', 'coach', 'fake_claude');
const COACH = { id: 'klyme-1', title: 'Coach', text: '' };

test.use({ appEnv: { PATH: `${FAKE_TOOL_DIR}:${process.env.PATH}` } });

test('the coach page talks to its coach and its tools work on their own', async ({ page, openWindow, signIn, fake, shot }) => {
  const main: Page = await openWindow('main', '', { page });
  await signIn(main);
  await fake.setState({ artifacts: [COACH] });
  await main.reload();
  await expect(main.locator('iframe.klyme-frame')).toBeVisible();
  const coach = main.frameLocator('iframe.klyme-frame');
  await expect(coach.locator('body')).toHaveAttribute('data-state', 'idle');
  await expect(coach.locator('.klyme-hint')).toHaveText(/Type to your coach|Hold the mic \(or Space\) to talk, or type/);

  await coach.getByLabel('Message').fill('hello coach');
  await coach.getByLabel('Message').press('Enter');
  await expect(coach.locator('.klyme-turn.coach.done span')).toHaveText('Hello, world');
  await expect(coach.locator('.klyme-turn.you span')).toHaveText('hello coach');
  await expect(coach.locator('body')).toHaveAttribute('data-state', 'idle');
  await shot(main, 'coach-page');

  // Habits: strictly in order, counted on the rail.
  await coach.getByRole('tab', { name: /Habits/ }).click();
  await coach.getByRole('checkbox', { name: 'Avoid unnecessary poke damage from abilities, game 1' }).click();
  await expect(coach.locator('.klyme-habits [role="status"]')).toHaveText('Finish “Recall from base on time” first — 0/5.');
  await coach.getByRole('checkbox', { name: 'Recall from base on time, game 1' }).click();
  await expect(coach.getByRole('tab', { name: /Habits/ }).locator('.klyme-chip')).toHaveText('1/15');

  // Insight: without an account it scores the sample and says why.
  await coach.getByRole('tab', { name: /Insight/ }).click();
  await expect(coach.locator('.klyme-source')).toContainText('This tile is not signed in to an Klyme account, so there is no match history to read.');
  await expect(coach.getByRole('tab', { name: /Insight/ }).locator('.klyme-chip')).toHaveText(/^\d+$/);
  await coach.locator('[data-axis="Farming"] text').click();
  await expect(coach.getByLabel('Farming detail')).toContainText('over your last 15 games.');
  await shot(main, 'coach-insight');

  // Preparation needs an account; the open tool is remembered.
  await coach.getByRole('tab', { name: /Preparation/ }).click();
  await expect(coach.getByText('Sign in and your checklist appears here.')).toBeVisible();
  await main.reload();
  await expect(main.frameLocator('iframe.klyme-frame').getByRole('tab', { name: /Preparation/ })).toHaveAttribute('aria-selected', 'true');
});

interface Toggle {
  habit: string;
  game: number;
  next: boolean;
}

// The coach product's server, on an address of its own, for the page at `http://coach.test`: the
// toggles fail while it is down; `attempts` counts every toggle sent, `taken` lists those it took.
async function coachServer(page: Page) {
  const server = { down: true, attempts: 0, taken: [] as Toggle[], games: { recall: [false, false, false, false, false] } as Record<string, boolean[]> };
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': '*' };
  await page.route('http://coach.test/**', async (route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    const path = new URL(req.url()).pathname;
    const state = () => ({ v: 1, habits: Object.fromEntries(Object.entries(server.games).map(([id, games]) => [id, { games }])) });
    if (path === '/api/student/habits/toggle') {
      server.attempts++;
      if (server.down) return route.fulfill({ status: 500, headers: cors, json: { error: 'database is down' } });
      const b = req.postDataJSON() as Toggle;
      server.taken.push(b);
      (server.games[b.habit] ??= [false, false, false, false, false])[b.game] = b.next;
      return route.fulfill({ headers: cors, json: { state: state() } });
    }
    if (path === '/api/student/habits') return route.fulfill({ headers: cors, json: { stored: true, rev: 1, state: state() } });
    if (path === '/api/student/reminder/state') return route.fulfill({ headers: cors, json: { running: false } });
    return route.fulfill({ status: 404, headers: cors, json: { error: 'not here' } });
  });
  return server;
}

test('habits: a tick the coach server fails to take stays queued, and the Reminder follows the ticks', async ({ page, app, shot }) => {
  const server = await coachServer(page);
  await page.clock.install();
  await page.goto(`${app.base}/klyme/index.html?discord=4242&klyme=${encodeURIComponent('http://coach.test')}`);
  await page.getByRole('tab', { name: /Habits/ }).click();
  const badge = page.locator('.klyme-habits .klyme-badge');
  await expect(badge).toHaveText('synced');
  await pauseClock(page);

  const game = (n: number) => page.getByRole('checkbox', { name: `Recall from base on time, game ${n}` });
  await game(1).click();
  await expect(badge).toHaveText('cached · 1');
  await expect(page.locator('.klyme-habits [role="status"]')).toHaveText('database is down');
  await shot(page, 'coach-habits-queued');
  // The next refresh sends it again; the server's copy, still without it, does not take it away.
  await page.clock.runFor(REFRESH_MS);
  await expect.poll(() => server.attempts).toBe(2);
  await expect(badge).toHaveText('cached · 1');
  await expect(game(1)).toBeChecked();
  // Back up: the queued tick reaches the account.
  server.down = false;
  await page.clock.runFor(REFRESH_MS);
  await expect(badge).toHaveText('synced');
  expect(server.games.recall[0]).toBe(true);
  await expect(game(1)).toBeChecked();

  // The Reminder, open all along, follows the ticks: the finished habit is marked done.
  const objective = page.locator('select[aria-label="Objective"]');
  await expect(objective.locator('option')).toContainText(['Whatever I am working on now', 'Recall from base on time (current)']);
  for (const n of [2, 3, 4, 5]) {
    await game(n).click();
    await expect(game(n)).toBeChecked();
  }
  await page.getByRole('tab', { name: /Reminder/ }).click();
  await page.clock.runFor(REMINDER_TICK_MS);
  await expect(objective.locator('option')).toHaveText([
    'Whatever I am working on now',
    'Recall from base on time (done)',
    'Avoid unnecessary poke damage from abilities (current)',
    'Zone the opponent instead of hitting the wave when ahead on HP',
  ]);
});

test('the habit tracker keeps its count and its sync badge apart', async ({ page, openWindow, signIn, fake }) => {
  const main: Page = await openWindow('main', '', { page });
  await signIn(main);
  await fake.setState({ artifacts: [COACH] });
  await main.reload();
  const coach = main.frameLocator('iframe.klyme-frame');
  await coach.getByRole('tab', { name: /Habits/ }).click();
  const count = coach.locator('.klyme-habits-head .klyme-progress');
  const badge = coach.locator('.klyme-habits-head .klyme-badge');
  await expect(badge).toHaveText('local');
  const c = (await count.boundingBox())!;
  const b = (await badge.boundingBox())!;
  expect(b.x).toBeGreaterThanOrEqual(c.x + c.width + 6);
});

for (const size of [{ width: 1040, height: 720 }, { width: 520, height: 380 }]) {
  test(`the rail and the Reminder fit the page (${size.width} × ${size.height})`, async ({ page, app, shot }) => {
    await page.setViewportSize(size);
    await page.goto(`${app.base}/klyme/index.html`);
    await page.getByRole('tab', { name: /Reminder/ }).click();
    // Nothing in the rail reaches past it, so it has no sideways scrollbar.
    const rail = page.locator('.klyme-rail');
    await expect(page.getByRole('combobox', { name: 'Riot account' })).toBeVisible();
    expect(await rail.evaluate((r) => r.scrollWidth <= r.clientWidth)).toBe(true);
    const r = (await rail.boundingBox())!;
    for (const el of await rail.locator('button, select, input, summary').all()) {
      if (!(await el.isVisible())) continue;
      const b = (await el.boundingBox())!;
      expect(b.x + b.width, await el.evaluate((e) => e.outerHTML.slice(0, 80))).toBeLessThanOrEqual(r.x + r.width);
    }
    // The interval reads as one line: "Every", its number and its unit side by side.
    const middle = async (sel: string) => {
      const b = (await page.locator(sel).boundingBox())!;
      return b.y + b.height / 2;
    };
    const every = await middle('.klyme-reminder label:has(input[aria-label="Interval"])');
    for (const sel of ['input[aria-label="Interval"]', 'select[aria-label="Interval unit"]']) expect(Math.abs((await middle(sel)) - every)).toBeLessThan(6);
    // Start has a line of its own below the volume, and the settings stay inside the panel.
    const slider = (await page.getByRole('slider', { name: 'Volume' }).boundingBox())!;
    const start = (await page.getByRole('button', { name: 'Start' }).boundingBox())!;
    expect(start.y).toBeGreaterThanOrEqual(slider.y + slider.height);
    const panel = (await page.locator('.klyme-panels').boundingBox())!;
    const fields = (await page.locator('.klyme-reminder fieldset').boundingBox())!;
    expect(fields.x + fields.width).toBeLessThanOrEqual(panel.x + panel.width);
    await shot(page, `coach-reminder-${size.width}`);
  });
}

test('habits: a tick the coach server refused survives reloads until the server takes it', async ({ page, app, shot }) => {
  const server = await coachServer(page);
  const open = async () => {
    await page.goto(`${app.base}/klyme/index.html?discord=4242&klyme=${encodeURIComponent('http://coach.test')}`);
    await page.getByRole('tab', { name: /Habits/ }).click();
  };
  const badge = page.locator('.klyme-habits .klyme-badge');
  const game1 = page.getByRole('checkbox', { name: 'Recall from base on time, game 1' });
  await open();
  await expect(badge).toHaveText('synced');
  await game1.click();
  await expect(badge).toHaveText('cached · 1');
  // Reloaded while the server still refuses: the tick is still there and still queued.
  await page.reload();
  await page.getByRole('tab', { name: /Habits/ }).click();
  await expect(badge).toHaveText('cached · 1');
  await expect(game1).toBeChecked();
  await shot(page, 'coach-habits-queued-after-reload');
  // Opened again once the server is back: the queue goes first, and the server has the tick.
  server.down = false;
  await open();
  await expect(badge).toHaveText('synced');
  expect(server.taken).toEqual([{ habit: 'recall', game: 0, next: true }]);
  await expect(game1).toBeChecked();
  // The queue is kept per coaching identity inside the account: every one of them is empty now.
  const queues = await page.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith('qv@') && k.endsWith('/klyme.habits.queue.v1'))
      .map((k) => localStorage.getItem(k)),
  );
  expect(queues.length).toBeGreaterThan(0);
  expect(queues.every((q) => q === '[]')).toBe(true);
});
