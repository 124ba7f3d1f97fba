// The settings dialog against the real back end and the fake platform: what it saves is read back
// when it opens again, and a full backup is downloaded with progress and stopped.
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { openDrawer } from './support/canvas';

async function openSettings(main: Page) {
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: '⚙ Settings' }).click();
  return main.getByRole('dialog', { name: 'Settings' });
}

test('settings are saved and read back when the dialog opens again', async ({ openWindow, signIn, fake, invoke, shot }) => {
  const main = await openWindow('main');
  await signIn(main);
  await fake.control('model', { me: { platformAdmin: false } });
  await fake.route({
    method: 'GET',
    path: '/api/model-catalog',
    body: {
      providers: [
        { id: 'anthropic', label: 'Anthropic', models: [{ id: 'opus', label: 'Opus' }, { id: 'haiku', label: 'Haiku' }] },
        { id: 'openai', label: 'OpenAI', models: [{ id: 'gpt', label: 'GPT' }, { id: 'haiku', label: 'Not really haiku' }] },
      ],
      tasks: [{ id: 'icons', label: 'Icon generation', description: 'Cutting out and placing icons', defaultTier: 'easy' }],
    },
  });
  await fake.route({
    method: 'GET',
    path: '/api/model-settings',
    body: {
      tiers: { easy: { provider: 'anthropic', model: 'haiku' }, medium: { provider: 'anthropic', model: 'opus' }, hard: { provider: 'anthropic', model: 'opus' } },
      tasks: {},
    },
  });
  await fake.route({ method: 'PUT', path: '/api/model-settings', body: { ok: true } });
  await fake.route({ method: 'GET', path: '/api/secrets', body: { names: ['OPENAI_API_KEY'] } });
  await fake.route({ method: 'PUT', path: '/api/secrets', body: {} });
  await main.reload();

  let dialog = await openSettings(main);
  // General: the auto-update setting lives in the settings file.
  const auto = dialog.getByRole('checkbox', { name: 'Auto-update apps and the launcher' });
  await expect(auto).toBeEnabled();
  await expect(auto).toBeChecked();
  await auto.uncheck();
  await dialog.getByRole('checkbox', { name: 'Build started' }).uncheck();
  await expect(dialog.getByRole('tab', { name: 'Backup' })).toHaveCount(0);

  // Models: a provider change keeps the model of the same id, saved once as a whole.
  await dialog.getByRole('tab', { name: 'Models' }).click();
  await dialog.getByRole('combobox', { name: 'Easy provider' }).selectOption('openai');
  await expect(dialog.getByRole('combobox', { name: 'Easy model' })).toHaveValue('haiku');
  await expect(dialog.getByText('✓ saved')).toBeVisible();
  const put = (await fake.requests()).filter((r) => r.method === 'PUT' && r.path === '/api/model-settings');
  expect(put).toHaveLength(1);
  expect((put[0].json as any).settings ?? put[0].json).toMatchObject({ tiers: { easy: { provider: 'openai', model: 'haiku' } } });

  // Themes apply at once and are kept for every window.
  await dialog.getByRole('tab', { name: 'Themes' }).click();
  await dialog.getByRole('button', { name: 'Nebula (Dark Violet)' }).click();
  await expect(main.locator('html')).toHaveAttribute('data-theme', 'nebula');

  // API keys: a key in lower case goes up in upper case; the value never comes back.
  await dialog.getByRole('tab', { name: 'API keys' }).click();
  const openai = dialog.locator('.set-key[data-key="OPENAI_API_KEY"]');
  await expect(openai.getByText('Stored')).toBeVisible();
  await dialog.locator('.set-key[data-key="another"]').getByRole('button', { name: 'Add key' }).click();
  await dialog.getByRole('textbox', { name: 'Key name' }).fill('my_service_key');
  await expect(dialog.getByRole('textbox', { name: 'Key name' })).toHaveValue('MY_SERVICE_KEY');
  await fake.route({ method: 'GET', path: '/api/secrets', body: { names: ['OPENAI_API_KEY', 'MY_SERVICE_KEY'] } });
  await dialog.getByLabel('Paste the value').fill('  abc123  ');
  await dialog.getByLabel('Paste the value').press('Enter');
  await expect(dialog.getByText('MY_SERVICE_KEY saved — new terminals will have it.')).toBeVisible();
  await expect(dialog.locator('.set-key[data-key="MY_SERVICE_KEY"]').getByText('Stored')).toBeVisible();
  const secret = (await fake.requests()).find((r) => r.method === 'PUT' && r.path === '/api/secrets');
  expect(secret?.json).toEqual({ name: 'MY_SERVICE_KEY', value: 'abc123' });
  await shot(main, 'settings-api-keys');

  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(dialog).toHaveCount(0);
  expect(await invoke(main, 'get_settings')).toMatchObject({ auto_update: false });

  // Everything reads back after a reload of the window.
  await main.reload();
  await expect(main.locator('html')).toHaveAttribute('data-theme', 'nebula');
  dialog = await openSettings(main);
  await expect(dialog.getByRole('checkbox', { name: 'Auto-update apps and the launcher' })).not.toBeChecked();
  await expect(dialog.getByRole('checkbox', { name: 'Build started' })).not.toBeChecked();
  await expect(dialog.getByRole('checkbox', { name: 'Session finished (green)' })).toBeChecked();
  await dialog.getByRole('tab', { name: 'Themes' }).click();
  await expect(dialog.getByRole('combobox')).toHaveValue('nebula');
  await dialog.getByRole('tab', { name: 'General' }).click();
  await dialog.getByRole('checkbox', { name: 'Auto-update apps and the launcher' }).check();
  await expect.poll(() => invoke(main, 'get_settings')).toMatchObject({ auto_update: true });
});

test('a full backup downloads with progress and stops when asked, keeping nothing', async ({ openWindow, signIn, fake, app, shot }) => {
  const main = await openWindow('main');
  await signIn(main);
  await fake.control('model', { me: { platformAdmin: true } });
  await fake.route({ method: 'GET', path: '/api/backup/preflight', body: { ok: true, estimatedBytes: 64 * 1048576, blockers: [] } });
  // 32 MiB in 256 KiB pieces, 60 ms apart: about eight seconds, with a progress event every 4 MiB.
  await fake.route({
    method: 'GET',
    path: '/api/agent/full-backup',
    body: 'b'.repeat(32 * 1048576),
    contentType: 'application/gzip',
    chunkSize: 256 * 1024,
    chunkDelayMs: 60,
  });
  await main.reload();
  const folder = join(app.dir, 'backups');
  mkdirSync(folder, { recursive: true });
  app.answerDialogs([folder]);

  const dialog = await openSettings(main);
  await dialog.getByRole('tab', { name: 'Backup' }).click();
  await expect(dialog.getByText('Ready to back up')).toBeVisible();
  await expect(dialog.getByText('about 64.0 MB')).toBeVisible();
  await dialog.getByRole('button', { name: 'Download All Data (~2.4GB)' }).click();
  await expect(dialog.getByRole('button', { name: 'Downloading…' })).toBeDisabled();
  const line = dialog.locator('.full-backup-line');
  await expect(line).toContainText(/^\d+\.\d MB · .*\/s → .*tembrix-backup-\d{4}-\d\d-\d{8}\.tar\.gz$/);
  await shot(main, 'settings-full-backup');
  expect(readdirSync(folder).some((n) => n.endsWith('.part'))).toBe(true);

  await dialog.getByRole('button', { name: 'Stop' }).click();
  await expect(dialog.locator('.full-backup-error')).toContainText('cancelled — the partial file was removed');
  await expect(dialog.getByRole('button', { name: 'Try again' })).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'Download All Data (~2.4GB)' })).toBeEnabled();
  expect(readdirSync(folder)).toEqual([]);
  expect(existsSync(folder)).toBe(true);
});

test('detail words typed for a sound reach the account however the dialog closes', async ({ openWindow, signIn, fake }) => {
  const main = await openWindow('main');
  await signIn(main);
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', body: {} });
  const sent = async () =>
    (await fake.requests()).filter((r) => r.method === 'PUT' && r.path === '/api/sfx/settings').map((r) => (r.json as any)?.prompts ?? {});
  // Each way the field goes away without first losing focus: a click outside, another tab.
  const closes: [string, (dialog: Locator) => Promise<void>][] = [
    ['a click outside the dialog', async () => main.mouse.click(4, 4)],
    ['another tab', async (dialog) => dialog.getByRole('tab', { name: 'Themes' }).click()],
  ];
  for (const [how, close] of closes) {
    const words = 'retro 8-bit, ' + how;
    await main.reload();
    const dialog = await openSettings(main);
    await dialog.getByRole('tab', { name: 'Sounds' }).click();
    const field = dialog.locator('.sound-slot[data-slot="hover"]').getByRole('textbox', { name: 'Add detail to the generated sound' });
    await field.fill(words);
    await close(dialog);
    await expect.poll(async () => (await sent()).some((p) => p.hover === words), { message: how }).toBe(true);
  }
});

test('detail words reach the account however the page ends; a failed save says so and is tried again; the next start keeps them', async ({ page, openWindow, signIn, fake, shot }) => {
  const main = await openWindow('main', '', { page });
  await signIn(main);
  // The account holds older words for the same sound.
  await fake.route({ method: 'GET', path: '/api/sfx/settings', body: { prompts: { hover: 'older words' } } });
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', body: {} });
  const sent = async () =>
    (await fake.requests()).filter((r) => r.method === 'PUT' && r.path === '/api/sfx/settings').map((r) => (r.json as any)?.prompts?.hover);
  const field = async () => {
    const dialog = await openSettings(main);
    await dialog.getByRole('tab', { name: 'Sounds' }).click();
    return { dialog, field: dialog.locator('.sound-slot[data-slot="hover"]').getByRole('textbox', { name: 'Add detail to the generated sound' }) };
  };

  // Typed, and the window reloads with the dialog open and the field still in use.
  await main.reload();
  let f = await field();
  await expect(f.field).toHaveValue('older words');
  await f.field.fill('retro 8-bit');
  await main.reload();
  await expect.poll(sent).toContain('retro 8-bit');

  // The account refuses for a while: the tab says so, and the words are not replaced at the next
  // start by the account's older copy.
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', status: 500, body: { error: 'database is down' } });
  f = await field();
  await f.field.fill('glassy');
  await expect(f.dialog.getByRole('alert').filter({ hasText: 'Not saved to your account yet' })).toHaveText(
    /^Not saved to your account yet: .*database is down.* — trying again\.$/,
  );
  await shot(main, 'settings-sounds-not-saved');
  await main.reload();
  f = await field();
  await expect(f.field).toHaveValue('glassy');
  // The account takes uploads again: the next try gets through and the line goes.
  await expect(f.dialog.getByRole('alert').filter({ hasText: 'Not saved to your account yet' })).toBeVisible();
  const tries = (await sent()).filter((w) => w === 'glassy').length;
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', body: {} });
  await expect(f.dialog.getByRole('alert').filter({ hasText: 'Not saved to your account yet' })).toHaveCount(0, { timeout: 40_000 });
  expect((await sent()).filter((w) => w === 'glassy').length).toBeGreaterThan(tries);
});

test('a refused save of sound words is said on the canvas with Settings closed', async ({ openWindow, signIn, fake, shot }) => {
  const main = await openWindow('main');
  await signIn(main);
  await fake.route({ method: 'PUT', path: '/api/sfx/settings', status: 400, body: { error: 'prompt too long' } });
  const puts = async () => (await fake.requests()).filter((r) => r.method === 'PUT' && r.path === '/api/sfx/settings').length;
  await main.reload();
  const dialog = await openSettings(main);
  await dialog.getByRole('tab', { name: 'Sounds' }).click();
  const field = dialog.locator('.sound-slot[data-slot="hover"]').getByRole('textbox', { name: 'Add detail to the generated sound' });
  await field.fill('far too many words');
  await main.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  const notice = main.locator('.sound-save-notice');
  await expect(notice).toHaveText(/^Your account refused these sound settings: .*prompt too long.* — they stay on this machine until you change them\.$/);
  await shot(main, 'settings-sounds-refused-notice');
  // The upload was made (the tables of the sound rules show it is not repeated).
  expect(await puts()).toBeGreaterThan(0);
});
