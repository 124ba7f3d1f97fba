// Two people on one machine: what the pages keep for the first account (its agents, their
// prompts, its notepads, sound words not yet saved) is neither shown to the second nor sent to the
// second one's platform account; it is all there again when the first signs in again.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { openDrawer, openFromMenu } from './support/canvas';
import { store, stored } from './support/stored';

const ANNA = { email: 'anna@example.test', name: 'Anna' };
const BEN = { email: 'ben@example.test', name: 'Ben' };
const ANNA_WORDS = 'anna-only sparkly chimes';

async function openSettings(main: Page) {
  await main.evaluate(() => document.getElementById('hide-drawer')?.remove());
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: '⚙ Settings' }).click();
  const dialog = main.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('tab', { name: 'Sounds' }).click();
  return dialog;
}

const wordsField = (dialog: ReturnType<Page['getByRole']>) =>
  dialog.locator('.sound-slot[data-slot="hover"]').getByRole('textbox', { name: 'Add detail to the generated sound' });

test("a second account on this machine sees and receives none of the first one's", async ({ page, openWindow, invoke, fake, shot }) => {
  test.setTimeout(120_000);
  const tokenA = fake.token;
  const tokenB = tokenA + '-ben';
  const signInAs = async (main: Page, token: string, me: object) => {
    await fake.control('token', { token });
    await fake.control('model', { me });
    await invoke(main, 'set_base_url', { url: fake.url });
    await invoke(main, 'save_token', { token });
    await main.reload();
    await expect(main.locator('.inf-canvas')).toBeVisible();
  };
  // The platform fails every save of sound words: they stay on this machine, unsent.
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', status: 500, body: { error: 'database is down' } });

  const main = await openWindow('main', '', { page });
  await signInAs(main, tokenA, ANNA);

  // Anna makes an agent with a private prompt, writes its notepad and types sound words.
  await openFromMenu(main, /^\+ Agents/);
  const tile = main.locator('.inf-pane.agents');
  await tile.getByRole('button', { name: '+ New' }).click();
  await tile.getByPlaceholder('What you call it, and what you say to it').fill('Scout');
  await tile.getByRole('textbox', { name: 'System prompt' }).fill('anna-private prompt');
  await tile.getByRole('button', { name: 'Save' }).click();
  await expect(tile.locator('.agents-row')).toHaveCount(2);
  const agents = JSON.parse((await stored(main, 'qv.agents.v1')) ?? '[]') as { id: string }[];
  await store(main, 'qv.agentNotes.v1', JSON.stringify({ [agents[0].id]: 'anna-private notes' }));
  let dialog = await openSettings(main);
  await wordsField(dialog).fill(ANNA_WORDS);
  await main.keyboard.press('Escape');
  await expect
    .poll(async () => (await fake.requests()).some((r) => r.method === 'PUT' && JSON.stringify(r.json).includes(ANNA_WORDS)))
    .toBe(true);

  // Anna signs out; Ben signs in on the same machine.
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: 'Sign out' }).click();
  await expect(main.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
  const before = (await fake.requests()).length;
  await signInAs(main, tokenB, BEN);

  // Ben's sound settings were read (the moment unsent words would have gone), and nothing of
  // Anna's went to his account.
  await expect.poll(async () => (await fake.requests()).slice(before).some((r) => r.method === 'GET' && r.path === '/api/sfx/settings')).toBe(true);
  await openFromMenu(main, /^\+ Agents/);
  await expect(main.locator('.inf-pane.agents .agents-row')).toHaveCount(1);
  dialog = await openSettings(main);
  await expect(wordsField(dialog)).toHaveValue('');
  await shot(main, 'accounts-second-person');
  await main.keyboard.press('Escape');
  expect(await stored(main, 'qv.agentNotes.v1')).toBeNull();
  const toBen = (await fake.requests()).slice(before).filter((r) => r.headers.authorization === 'Bearer ' + tokenB);
  expect(toBen.length).toBeGreaterThan(0);
  for (const r of toBen) expect(JSON.stringify(r.json ?? null) + r.query, `${r.method} ${r.path}`).not.toMatch(/anna-/);

  // Anna again: her agent, notes and words are all still there, and her words go to her account.
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: 'Sign out' }).click();
  await expect(main.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
  const again = (await fake.requests()).length;
  await signInAs(main, tokenA, ANNA);
  await expect
    .poll(async () =>
      (await fake.requests())
        .slice(again)
        .some((r) => r.method === 'PUT' && r.headers.authorization === 'Bearer ' + tokenA && JSON.stringify(r.json).includes(ANNA_WORDS)),
    )
    .toBe(true);
  await openFromMenu(main, /^\+ Agents/);
  await expect(main.locator('.inf-pane.agents .agents-row')).toHaveCount(2);
  expect(await stored(main, 'qv.agentNotes.v1')).toContain('anna-private notes');
});
