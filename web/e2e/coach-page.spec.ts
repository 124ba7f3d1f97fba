// Our own coach page in a coach tile, against the real back end with the fake coding-agent tool as
// the coach: a typed turn streams the tool's answer back, and the page's tools work without a coach
// server (sample games, ticks kept in the page).
import type { Page } from '@playwright/test';
import { resolve } from 'node:path';
import { expect, test } from './fixtures';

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
