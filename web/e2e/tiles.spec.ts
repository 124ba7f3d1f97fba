// The small tiles on the canvas, opened from the menu as a person would: games, The System,
// diagnostics, OneTrack, agents and utilities.
import type { Locator } from '@playwright/test';
import { expect, test, type Fake } from './fixtures';
import { openFromMenu, signedIn } from './support/canvas';
import { pauseClock } from './support/clock';
import { inkOf } from './support/ink';
import { stored as storedKey } from './support/stored';

// How long The System waits after the last tick before it writes.
const SYSTEM_WRITE_DELAY_MS = 600;

// A new agent's id: one no agent had before.
const AGENT_ID = /^agent-[0-9a-z]{10}$/;

const puts = async (fake: Fake, path: string) => (await fake.requests()).filter((r) => r.method === 'PUT' && r.path === path);

test('games: Tic-Tac-Toe is played by clicks to its end, and Minesweeper opens a safe first square', async ({ page, openWindow, signIn, shot }) => {
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Games/);
  const pane = main.locator('.inf-pane.games');
  await expect(pane.locator('.games-shelf')).toContainText('Something small to play. Say the moves out loud.');
  await shot(main, 'tiles-games-shelf');

  await pane.locator('.games-card', { hasText: 'Tic-Tac-Toe' }).getByRole('button', { name: 'Play ›' }).click();
  const result = pane.locator('.game-result');
  // Click the first empty square whenever it is the person's move, until the game ends.
  for (let i = 0; i < 6 && !(await result.isVisible()); i++) {
    await expect(pane.locator('.game-hint, .game-result')).not.toHaveText('Velu is playing…');
    if (await result.isVisible()) break;
    await pane.getByRole('button', { name: /empty$/ }).first().click();
  }
  await expect(result).toBeVisible();
  await expect(result).not.toContainText('You beat her.');
  await expect(pane.locator('.pane-name')).toHaveText('Games');
  await shot(main, 'tiles-tictactoe');

  await pane.getByRole('button', { name: '‹ Games' }).click();
  await pane.locator('.games-card', { hasText: 'Minesweeper' }).getByRole('button', { name: 'Play ›' }).click();
  await expect(pane.locator('.game-hint')).toHaveText('Choose your first square. It’s always safe.');
  await pane.locator('.ms-cell').nth(40).click();
  await expect(pane.locator('.ms-cell.revealed').first()).toBeVisible();
  expect(await pane.locator('.ms-cell.revealed').count()).toBeGreaterThan(1);
  await expect(pane.locator('.pane-blurb')).toContainText(/^Minesweeper · Beginner · \d+ mines? left$/);
  // A right-click plants a flag and the counter follows.
  const hidden = pane.locator('.ms-cell.hidden').first();
  await hidden.click({ button: 'right' });
  await expect(pane.locator('.ms-cell.flagged')).toHaveCount(1);
  await expect(pane.locator('.ms-counters')).toContainText('Mines left 009');
  await shot(main, 'tiles-minesweeper');
  // Another level while a game is going asks first, over the window; Escape keeps the game.
  await pane.getByRole('button', { name: 'Intermediate' }).click();
  const ask = main.getByRole('dialog', { name: 'Start a new game' });
  await expect(ask).toContainText('Start a fresh Intermediate board?');
  await shot(main, 'tiles-minesweeper-new-game');
  await main.keyboard.press('Escape');
  await expect(ask).toHaveCount(0);
  await expect(pane.locator('.ms-cell.flagged')).toHaveCount(1);
});

test('games: a Conquest mark fills its square and stands out from it, in a light and a dark theme', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.setState({ artifacts: [{ id: 'games-1', title: 'Games' }] });
  for (const theme of ['spaceship', 'sith']) {
    await page.addInitScript((t) => localStorage.setItem('bw-theme', t), theme);
    const main = await signedIn(page, openWindow, signIn);
    const pane = main.locator('.inf-pane.games');
    // In focus, for squares of a good size (the focus outlives a reload).
    if (!(await pane.evaluate((p) => p.classList.contains('solo')))) await pane.locator('.pane-focus').click();
    await expect(pane).toHaveClass(/solo/);
    await pane.locator('.games-card', { hasText: 'Conquest' }).getByRole('button', { name: 'Play ›' }).click();
    // Whoever began, once it is the person's move a square of theirs is taken and Velu answers.
    await expect(pane.locator('.pane-blurb')).toContainText('your move');
    await pane.locator('.cq-cell[aria-label$=" empty"]').nth(20).click();
    await expect(pane.locator('.cq-cell.you')).toHaveCount(1);
    await expect(pane.locator('.pane-blurb')).toContainText('your move');
    for (const cell of [pane.locator('.cq-cell.you'), pane.locator('.cq-cell.velu').first()]) {
      const ink = inkOf(await cell.screenshot({ type: 'jpeg', quality: 100 }));
      // A mark of some size (not a small letter lost in a large square), clearly set off from it.
      expect(ink.share, theme).toBeGreaterThan(0.06);
      expect(ink.contrast, theme).toBeGreaterThan(3);
    }
    await shot(main, `tiles-conquest-${theme}`);
  }
});

test('The System: a fresh account gets the default list; two System tiles keep each other\'s ticks', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.setState({ artifacts: [{ id: 'system-1', title: 'Daily' }] });
  await page.clock.install();
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ The System/);
  const tiles = main.locator('.inf-pane.system');
  await expect(tiles).toHaveCount(2);
  for (const t of await tiles.all()) await expect(t.getByRole('checkbox', { name: 'Mindfulness session' })).toBeVisible();
  // The fresh record was written once, with the two default items.
  await expect.poll(async () => (await puts(fake, '/api/system')).length).toBe(1);
  const first = (await puts(fake, '/api/system'))[0].json as any;
  expect(first.items.map((i: any) => i.text)).toEqual(['Mindfulness session', 'Best of five']);

  // Ticks go out together a moment after the last one: the clock stands still from here, so the
  // two ticks fall within that moment however long the clicks take.
  await pauseClock(main);
  await tiles.nth(0).getByRole('checkbox', { name: 'Mindfulness session' }).check();
  await tiles.nth(1).getByRole('checkbox', { name: 'Best of five' }).check();
  // Both tiles show both ticks at once, and one write carries both.
  for (const t of await tiles.all()) {
    await expect(t.getByRole('checkbox', { name: 'Mindfulness session' })).toBeChecked();
    await expect(t.getByRole('checkbox', { name: 'Best of five' })).toBeChecked();
    await expect(t.locator('.sys-complete')).toHaveText('Day complete');
  }
  expect((await puts(fake, '/api/system')).length).toBe(1);
  await main.clock.runFor(SYSTEM_WRITE_DELAY_MS);
  await expect.poll(async () => (await puts(fake, '/api/system')).length).toBe(2);
  const last = (await puts(fake, '/api/system'))[1].json as any;
  expect(last.items.map((i: any) => [i.text, i.streak])).toEqual([['Mindfulness session', 1], ['Best of five', 1]]);
  // The write read the record again first, and the account now holds both ticks.
  const gets = (await fake.requests()).filter((r) => r.method === 'GET' && r.path === '/api/system');
  expect(gets.length).toBeGreaterThanOrEqual(2);
  const kept = (await fake.control('model')).system;
  expect(kept.items.map((i: any) => i.done !== null)).toEqual([true, true]);
  await expect(tiles.nth(1).locator('.pane-blurb')).toHaveText('done for today');
  await shot(main, 'tiles-system');
});

test('The System: a failed write says so and keeps the tick on screen', async ({ page, openWindow, signIn, fake }) => {
  await fake.route({ method: 'GET', path: '/api/system', status: 200, body: { v: 2, items: [{ id: 'h1', text: 'Walk', done: null, streak: 2, created: '2026-01-01' }], todos: [] } });
  await fake.route({ method: 'PUT', path: '/api/system', status: 500, body: { error: 'disk full' } });
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ The System/);
  const tile = main.locator('.inf-pane.system');
  await tile.getByRole('checkbox', { name: 'Walk' }).check();
  await expect(tile.locator('.sys-error')).toHaveText('Not saved — HTTP 500: disk full');
  await expect(tile.getByRole('checkbox', { name: 'Walk' })).toBeChecked();
});

const READING = {
  hostname: 'builder-7', uptime: 2 * 86400 + 3 * 3600, cpu: { load: [1.5, 1.2, 0.9], cores: 4, busy: 42 },
  memory: { total: 8 * 1024 ** 3, used: 7.5 * 1024 ** 3, available: 0.5 * 1024 ** 3 },
  processes: [{ name: 'postgres', pid: 12, rss: 600 * 1024 ** 2 }, { name: 'node', pid: 40, rss: 300 * 1024 ** 2 }],
};

test('diagnostics: the meters of a reading, and no disk shown as a dash', async ({ page, openWindow, signIn, fake, shot }) => {
  await fake.route({ method: 'GET', path: '/api/host/stats', status: 200, body: READING });
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Diagnostics/);
  const tile = main.locator('.inf-pane.diagnostics');
  await expect(tile.locator('.diag-host')).toHaveText('builder-7');
  await expect(tile).toContainText('up 2d 3h');
  await expect(tile.locator('.diag-meter', { hasText: 'CPU' })).toContainText('4 cores · load 1.50');
  await expect(tile.locator('.diag-meter', { hasText: 'Memory' })).toContainText('7.5 GB of 8.0 GB · 512 MB free');
  await expect(tile.locator('.diag-meter', { hasText: 'Memory' })).toHaveClass(/hot/);
  await expect(tile.locator('.diag-meter', { hasText: 'Disk' })).toContainText('—');
  await expect(tile.locator('.diag-proc').first()).toContainText('postgres');
  await shot(main, 'tiles-diagnostics');
});

test('OneTrack: a task and an interval; the nudge comes when due and the banner answers', async ({ page, openWindow, signIn, shot }) => {
  await page.clock.install();
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ OneTrack/);
  const tile = main.locator('.inf-pane.onetrack');
  await expect(tile.locator('.ot-status')).toHaveText('nothing set');
  await tile.getByLabel('Remind me every').fill('3s');
  await tile.getByLabel('Remind me every').press('Enter');
  await expect(tile.getByLabel('Remind me every')).toHaveValue('5 sec');
  await tile.getByLabel('What are you staying on track for today?').fill('Ship the notes');
  // The nudges count from the click: the clock stands still from before it, so no second nudge
  // comes while the test goes on, however slowly.
  await pauseClock(main);
  await tile.getByRole('button', { name: 'Set it' }).click();
  await expect(tile.locator('.ot-status')).toHaveText('Ship the notes · next in 0:05');
  await main.clock.runFor(4900);
  await expect(tile.locator('.ot-banner')).toHaveCount(0);
  await main.clock.runFor(600);
  await expect(tile.locator('.ot-banner')).toContainText('Still on track?');
  await expect(tile.locator('.ot-status')).toHaveText('Ship the notes · still on it?');
  await expect(tile.locator('.ot-footer')).toHaveText('1 nudge today');
  await shot(main, 'tiles-onetrack');
  await tile.getByRole('button', { name: "I'm on it" }).click();
  await expect(tile.locator('.ot-banner')).toHaveCount(0);
  // An unreadable interval turns the field red and leaves the stored one.
  await tile.getByLabel('Remind me every').fill('0');
  await expect(tile.getByLabel('Remind me every')).toHaveClass(/bad/);
  await tile.getByRole('button', { name: '🔕 Silence temporarily' }).click();
  await expect(tile.getByLabel('Remind me every')).toHaveValue('5 sec');
  await expect(tile.locator('.ot-status')).toHaveText('Ship the notes · silenced');
  const stored = JSON.parse((await storedKey(main, 'qv.onetrack.v1')) ?? '{}');
  expect(stored).toMatchObject({ task: 'Ship the notes', everySec: 5, silenced: true, fired: 1 });
});

test('agents: a new agent is saved under an id of its own, and the coach cannot be deleted', async ({ page, openWindow, signIn, shot }) => {
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Agents/);
  const tile = main.locator('.inf-pane.agents');
  await expect(tile.locator('.agents-row')).toHaveCount(1);
  await expect(tile.locator('.agents-row')).toContainText('Klyme');
  await expect(tile.locator('.agents-badge')).toHaveText('built in');
  await tile.getByRole('button', { name: 'Edit' }).click();
  await expect(tile.getByRole('button', { name: 'Delete' })).toHaveCount(0);
  await tile.getByRole('button', { name: '← Agents' }).click();

  await tile.getByRole('button', { name: '+ New' }).click();
  await expect(tile.locator('.agents-title')).toHaveText('New agent');
  await expect(tile.getByRole('button', { name: 'Save' })).toBeDisabled();
  await tile.getByPlaceholder('What you call it, and what you say to it').fill('  Scout ');
  await tile.getByRole('textbox', { name: 'System prompt' }).fill('Short   spoken\nanswers.');
  await tile.getByRole('button', { name: 'Save' }).click();
  await expect(tile.locator('.agents-row')).toHaveCount(2);
  await expect(tile.locator('.agents-row').nth(1)).toContainText('Short spoken answers.');
  await expect(tile.locator('.pane-blurb')).toHaveText('2 agents');
  const stored = JSON.parse((await storedKey(main, 'qv.agents.v1')) ?? '[]');
  expect(stored).toEqual([{ id: expect.stringMatching(AGENT_ID), name: 'Scout', prompt: 'Short   spoken\nanswers.' }]);
  await shot(main, 'tiles-agents');
});

test('agents: two agents tiles creating at once keep both agents', async ({ page, openWindow, signIn }) => {
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Agents/);
  await openFromMenu(main, /^\+ Agents/);
  const tiles = main.locator('.inf-pane.agents');
  await expect(tiles).toHaveCount(2);
  // Both start a new agent before either saves.
  for (const t of await tiles.all()) await t.getByRole('button', { name: '+ New' }).click();
  const create = async (tile: Locator, name: string) => {
    await tile.getByPlaceholder('What you call it, and what you say to it').fill(name);
    await tile.getByRole('button', { name: 'Save' }).click();
  };
  await create(tiles.nth(0), 'Scout');
  await create(tiles.nth(1), 'Writer');
  const stored = JSON.parse((await storedKey(main, 'qv.agents.v1')) ?? '[]');
  expect(stored).toEqual([
    { id: expect.stringMatching(AGENT_ID), name: 'Scout', prompt: '' },
    { id: expect.stringMatching(AGENT_ID), name: 'Writer', prompt: '' },
  ]);
  expect(stored[0].id).not.toBe(stored[1].id);
  // Each tile shows the list as it is stored, whichever saved last.
  for (const t of await tiles.all()) {
    await expect(t.locator('.agents-name')).toHaveText(['Klyme', 'Scout', 'Writer']);
    await expect(t.locator('.pane-blurb')).toHaveText('3 agents');
  }
  // A change in one tile is made to the stored list, not to the tile's own copy.
  await tiles.nth(1).locator('.agents-row', { hasText: 'Scout' }).getByRole('button', { name: 'Edit' }).click();
  await tiles.nth(1).getByRole('button', { name: 'Delete' }).click();
  for (const t of await tiles.all()) await expect(t.locator('.agents-name')).toHaveText(['Klyme', 'Writer']);
});

test('agents: a deleted agent takes its notepad along, and an edit saved for it in another tile replaces no new agent', async ({ page, openWindow, signIn }) => {
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Agents/);
  await openFromMenu(main, /^\+ Agents/);
  const [one, two] = await main.locator('.inf-pane.agents').all();
  const form = (tile: Locator) => tile.getByPlaceholder('What you call it, and what you say to it');
  const row = (tile: Locator, name: string) => tile.locator('.agents-row', { hasText: name });
  await one.getByRole('button', { name: '+ New' }).click();
  await form(one).fill('Writer');
  await one.getByRole('button', { name: 'Save' }).click();
  // Writer's private notepad, typed in Writer's own tile.
  await row(one, 'Writer').getByRole('button', { name: 'Open' }).click();
  const writer = main.locator('.inf-pane.klyme').filter({ has: main.getByText('Notes for Writer') });
  await writer.getByRole('textbox').fill('private: the launch code');
  await expect(writer.locator('.klyme-notes-state')).toHaveText('goes with your next message');
  await writer.locator('.pane-close').click();

  // The second tile is editing Writer while the first deletes it and makes a new agent.
  await row(two, 'Writer').getByRole('button', { name: 'Edit' }).click();
  await row(one, 'Writer').getByRole('button', { name: 'Edit' }).click();
  await one.getByRole('button', { name: 'Delete' }).click();
  await one.getByRole('button', { name: '+ New' }).click();
  await form(one).fill('Reviewer');
  await one.getByRole('button', { name: 'Save' }).click();
  await form(two).fill('Writer, renamed');
  await two.getByRole('button', { name: 'Save' }).click();

  const stored = JSON.parse((await storedKey(main, 'qv.agents.v1')) ?? '[]') as { id: string; name: string }[];
  expect(stored.map((a) => a.name)).toEqual(['Reviewer', 'Writer, renamed']);
  expect(stored[0].id).not.toBe(stored[1].id);
  // Nothing of Writer's is kept, and the new agent's notepad is its own, empty.
  expect(await storedKey(main, 'qv.agentNotes.v1')).toBe('{}');
  await row(one, 'Reviewer').getByRole('button', { name: 'Open' }).click();
  const reviewer = main.locator('.inf-pane.klyme').filter({ has: main.getByText('Notes for Reviewer') });
  await expect(reviewer.locator('.klyme-notes-state')).toHaveText('empty');
  await expect(reviewer.getByRole('textbox')).toHaveValue('');
});

test('utilities: the shelf opens the full backup tool and comes back', async ({ page, openWindow, signIn }) => {
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Utilities/);
  const tile = main.locator('.inf-pane.utilities');
  await expect(tile).toContainText('Small tools, one card each. Open one to use it.');
  await tile.getByRole('button', { name: 'Open ›' }).click();
  await expect(tile.getByRole('button', { name: '‹ Utilities' })).toBeVisible();
  await expect(tile.locator('.games-name')).toHaveText('Full Backup');
  await tile.getByRole('button', { name: '‹ Utilities' }).click();
  await expect(tile.locator('.games-card')).toContainText('Download everything on the server to a folder on this computer.');
});
