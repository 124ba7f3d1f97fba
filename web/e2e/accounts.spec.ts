// Two people on one machine, as they use it: Anna signs out through the canvas menu and Ben signs
// in through the sign-in view of the same window, with no reload by anyone but the application.
// One table of what Anna leaves behind (her agents and notes, her System list and a tick made just
// before she signed out, her sound words whose save failed and was waiting for a retry, the save
// failure itself, a tile she sent to a second screen, the files she copied, the game she played):
// none of it is shown to Ben or sent under his token, and all of what is hers is there again, and
// reaches her account, when she signs in again.
import type { Locator, Page } from '@playwright/test';
import { expect, test, type Fake } from './fixtures';
import { openDrawer, openFromMenu } from './support/canvas';
import { goTo, row, take, tree } from './support/files';
import { store, stored } from './support/stored';
import { join } from 'node:path';

test.use({ appEnv: { TBX_MONITORS: '0,0,1920,1080;1920,0,1280,1024' } });

interface Person {
  token: string;
  me: Record<string, unknown>;
}

const ANNA_WORDS = 'anna-only sparkly chimes';
const ANNA_ITEM = 'anna-private stretch';
const ANNA_NOTE = 'anna-private note text';
const BEN_ITEM = 'ben walks the dog';
// The sound save retries 5 s after a failure: Ben's session outlasts it.
const RETRY_MS = 5_000;

const system = (main: Page) => main.locator('.inf-pane.system');

// A tile of the canvas, opened from the menu unless it is there.
async function tile(main: Page, kind: string, item: RegExp): Promise<Locator> {
  const pane = main.locator('.inf-pane.' + kind);
  if (!(await pane.count())) await openFromMenu(main, item);
  await expect(pane).toBeVisible();
  return pane;
}

async function openSettings(main: Page) {
  await main.evaluate(() => document.getElementById('hide-drawer')?.remove());
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: '⚙ Settings' }).click();
  const dialog = main.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('tab', { name: 'Sounds' }).click();
  return dialog;
}

const wordsField = (dialog: Locator) =>
  dialog.locator('.sound-slot[data-slot="hover"]').getByRole('textbox', { name: 'Add detail to the generated sound' });

// The person's own sign-in: the sign-in view's button, the platform's device sign-in approving it.
async function signInAs(main: Page, fake: Fake, who: Person, firstTime = false) {
  await fake.control('token', { token: who.token });
  await fake.control('model', { me: who.me });
  if (firstTime) {
    await main.getByRole('link', { name: 'Use a different server…' }).click();
    await main.getByRole('textbox', { name: 'Server URL' }).fill(fake.url);
  }
  await main.getByRole('button', { name: 'Sign in with Google' }).click();
  await expect(main.locator('.inf-canvas')).toBeVisible({ timeout: 30_000 });
}

async function signOut(main: Page) {
  await main.evaluate(() => document.getElementById('hide-drawer')?.remove());
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: 'Sign out' }).click();
  await expect(main.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
}

const sentWith = async (fake: Fake, token: string, since = 0) =>
  ((await fake.requests()) as { method: string; path: string; headers: Record<string, string>; json: unknown; query: string }[])
    .slice(since)
    .filter((r) => r.headers.authorization === 'Bearer ' + token);

test("what the first account leaves in the window is neither shown to nor sent for the second; it is all the first one's again", async ({
  page,
  openWindow,
  invoke,
  fake,
  app,
  shot,
}) => {
  test.setTimeout(240_000);
  const anna: Person = { token: fake.token, me: { id: 'person-anna', email: 'anna@example.test', name: 'Anna' } };
  const ben: Person = { token: fake.token + '-ben', me: { id: 'person-ben', email: 'ben@example.test', name: 'Ben' } };
  const folder = join(app.dir, 'accounts-files');
  tree(folder, { 'anna-secret.txt': 'anna' });
  // The platform fails every save of sound words while Anna is signed in: they stay unsent and a
  // retry waits.
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', status: 500, body: { error: 'database is down' } });
  await fake.route({ method: 'GET', path: '/api/sfx/settings', body: {} });
  await fake.setState({
    velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true },
    artifacts: [{ id: 'note-anna', title: 'Anna note', text: ANNA_NOTE }],
  });

  const main = await openWindow('main', '', { page });
  const surface = await openWindow('screen-2', 'screen=2');
  await signInAs(main, fake, anna, true);

  // What Anna leaves: how she makes it, what Ben must not see or send, and what she finds again.
  let annaSystem: unknown = null;
  let annaAgent = '';
  const leaves: { what: string; make(): Promise<void>; underBen(since: number): Promise<void>; annaAgain(since: number): Promise<void> }[] = [
    {
      what: 'agents and their notes',
      make: async () => {
        await openFromMenu(main, /^\+ Agents/);
        const tile = main.locator('.inf-pane.agents');
        await tile.getByRole('button', { name: '+ New' }).click();
        await tile.getByPlaceholder('What you call it, and what you say to it').fill('Scout');
        await tile.getByRole('textbox', { name: 'System prompt' }).fill('anna-private prompt');
        await tile.getByRole('button', { name: 'Save' }).click();
        await expect(tile.locator('.agents-row')).toHaveCount(2);
        annaAgent = (JSON.parse((await stored(main, 'qv.agents.v1')) ?? '[]') as { id: string }[])[0].id;
        await store(main, 'qv.agentNotes.v1', JSON.stringify({ [annaAgent]: 'anna-private notes' }));
      },
      underBen: async () => {
        await openFromMenu(main, /^\+ Agents/);
        await expect(main.locator('.inf-pane.agents .agents-row')).toHaveCount(1);
        expect(await stored(main, 'qv.agentNotes.v1')).toBeNull();
      },
      annaAgain: async () => {
        await expect((await tile(main, 'agents', /^\+ Agents/)).locator('.agents-row')).toHaveCount(2);
        expect(await stored(main, 'qv.agentNotes.v1')).toContain('anna-private notes');
      },
    },
    {
      what: 'the System list, and a tick made just before the sign-out',
      make: async () => {
        await openFromMenu(main, /^\+ The System/);
        await system(main).getByPlaceholder('Add something you do every day').fill(ANNA_ITEM);
        await system(main).getByPlaceholder('Add something you do every day').press('Enter');
        await expect(system(main).getByRole('checkbox', { name: ANNA_ITEM })).toBeVisible();
        await expect.poll(async () => JSON.stringify((await fake.control('model')).system)).toContain(ANNA_ITEM);
        // Ticked last, right before the sign-out below: the write is still waiting for its moment.
      },
      underBen: async (since) => {
        // Ben's own list, read from his account; his first tick writes his list alone.
        await openFromMenu(main, /^\+ The System/);
        const box = system(main).getByRole('checkbox', { name: BEN_ITEM });
        await expect(box).toBeVisible();
        await expect(system(main).getByText(ANNA_ITEM)).toHaveCount(0);
        await expect(system(main).locator('.sys-error')).toHaveCount(0);
        await box.check();
        await expect.poll(async () => (await sentWith(fake, ben.token, since)).some((r) => r.method === 'PUT' && r.path === '/api/system')).toBe(true);
      },
      annaAgain: async () => {
        await expect((await tile(main, 'system', /The System/)).getByRole('checkbox', { name: ANNA_ITEM })).toBeChecked();
      },
    },
    {
      what: 'sound words not saved yet, the save failure and its waiting retry',
      make: async () => {
        const dialog = await openSettings(main);
        await wordsField(dialog).fill(ANNA_WORDS);
        await main.keyboard.press('Escape');
        await expect(main.getByText(/^Not saved to your account yet: .* — trying again\.$/)).toBeVisible();
      },
      underBen: async (since) => {
        // His settings were read after his sign-in: the field shows his words, not hers.
        expect((await sentWith(fake, ben.token, since)).some((r) => r.method === 'GET' && r.path === '/api/sfx/settings')).toBe(true);
        await expect(main.getByText(/^Not saved to your account yet/)).toHaveCount(0);
        const dialog = await openSettings(main);
        await expect(wordsField(dialog)).toHaveValue('ben calm bells');
        await main.keyboard.press('Escape');
      },
      annaAgain: async (since) => {
        await expect
          .poll(async () => (await sentWith(fake, anna.token, since)).some((r) => r.method === 'PUT' && r.path === '/api/sfx/settings' && JSON.stringify(r.json).includes(ANNA_WORDS)))
          .toBe(true);
        const dialog = await openSettings(main);
        await expect(wordsField(dialog)).toHaveValue(ANNA_WORDS);
        await main.keyboard.press('Escape');
      },
    },
    {
      what: 'a tile on the second screen',
      make: async () => {
        await fake.setState({ screenAssign: { at: 1, targets: ['artifact:note-anna'], screen: 2 } });
        await expect(surface.locator('.scr-cell[data-key="artifact:note-anna"]')).toContainText(ANNA_NOTE);
      },
      underBen: async () => {
        await expect(surface.getByText(ANNA_NOTE)).toHaveCount(0);
        expect((await invoke(main, 'monitors_list'))[1].open).toBe(false);
      },
      annaAgain: async () => {
        expect(await stored(main, 'tbx-canvas-screens')).toBe('{"artifact:note-anna":2}');
      },
    },
    {
      what: 'files copied in a files tile',
      make: async () => {
        await openFromMenu(main, /^\+ Files/);
        await goTo(main, folder);
        await take(main, [join(folder, 'anna-secret.txt')], false);
        await expect(main.locator('.files-manager').getByTitle('Paste anna-secret.txt')).toBeVisible();
      },
      underBen: async () => {
        await openFromMenu(main, /^\+ Files/);
        await goTo(main, folder);
        await expect(row(main, join(folder, 'anna-secret.txt'))).toBeVisible();
        await expect(main.locator('.files-manager').getByTitle('Nothing to paste')).toBeVisible();
      },
      annaAgain: async () => {},
    },
    {
      what: 'a game being played',
      make: async () => {
        await openFromMenu(main, /^\+ Games/);
        const pane = main.locator('.inf-pane.games');
        await pane.locator('.games-card', { hasText: 'Minesweeper' }).getByRole('button', { name: 'Play ›' }).click();
        await pane.locator('.ms-cell').nth(40).click();
        await expect(pane.locator('.ms-cell.revealed').first()).toBeVisible();
      },
      underBen: async () => {
        await openFromMenu(main, /^\+ Games/);
        const pane = main.locator('.inf-pane.games');
        await expect(pane.locator('.games-shelf')).toBeVisible();
        await expect(pane.locator('.ms-cell')).toHaveCount(0);
      },
      annaAgain: async () => {},
    },
  ];

  for (const l of leaves) await test.step('Anna: ' + l.what, l.make);
  await main.evaluate(() => document.getElementById('hide-drawer')?.remove());
  // The tick, whose write fails; then the sign-out, which writes it with her token.
  await fake.behave({ method: 'PUT', path: '/api/system', status: 500, body: { error: 'busy' }, times: 1 });
  await system(main).getByRole('checkbox', { name: ANNA_ITEM }).check();
  await expect(system(main).locator('.sys-error')).toContainText('Not saved');
  const out = (await fake.requests()).length;
  await signOut(main);
  // What she owed went with her own token before it was let go: the tick, and one more try of
  // her words (which fails: they stay unsent, under her key).
  const model = await fake.control('model');
  annaSystem = model.system;
  const ticked = (annaSystem as { items: { text: string; done: string | null }[] }).items.find((i) => i.text === ANNA_ITEM);
  expect(ticked?.done).toBeTruthy();
  const owed = await sentWith(fake, anna.token, out);
  expect(owed.some((r) => r.method === 'PUT' && r.path === '/api/system')).toBe(true);
  expect(owed.some((r) => r.method === 'PUT' && r.path === '/api/sfx/settings')).toBe(true);
  await expect(surface.getByText(ANNA_NOTE)).toHaveCount(0);
  await expect.poll(async () => (await invoke(main, 'monitors_list'))[1].open).toBe(false);

  // Ben: his own documents on the platform, which takes his saves.
  await fake.control('model', {
    system: { v: 2, dailyReset: true, todos: [], items: [{ id: 'h-ben', text: BEN_ITEM, done: null, streak: 0, created: '2026-01-01' }] },
  });
  await fake.setState({ artifacts: [], screenAssign: null });
  await fake.route({ method: 'GET', path: '/api/sfx/settings', body: { prompts: { hover: 'ben calm bells' } } });
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', body: null });
  const benFrom = (await fake.requests()).length;
  await signInAs(main, fake, ben);
  for (const l of leaves) await test.step('Ben does not get: ' + l.what, () => l.underBen(benFrom));
  await shot(main, 'accounts-second-person');
  // Anna's retry would have fired by now: nothing of hers ever went under Ben's token.
  await main.waitForTimeout(RETRY_MS);
  const toBen = await sentWith(fake, ben.token, benFrom);
  expect(toBen.length).toBeGreaterThan(0);
  for (const r of toBen) expect(JSON.stringify(r.json ?? null) + r.query, `${r.method} ${r.path}`).not.toMatch(/anna-/);
  await signOut(main);

  // Anna again: her documents on the platform as she left them.
  await fake.control('model', { system: annaSystem });
  await fake.setState({ artifacts: [{ id: 'note-anna', title: 'Anna note', text: ANNA_NOTE }] });
  await fake.route({ method: 'GET', path: '/api/sfx/settings', body: {} });
  const again = (await fake.requests()).length;
  await signInAs(main, fake, anna);
  for (const l of leaves) await test.step('Anna again: ' + l.what, () => l.annaAgain(again));
  await shot(main, 'accounts-first-person-again');
});
