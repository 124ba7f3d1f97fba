// The library tile against the fake platform: a project's release installed with progress,
// launched, and uninstalled (refused while the app runs).
import { createHash } from 'node:crypto';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';

// A small program, large enough for the download to report progress.
const PROGRAM = '#!/bin/sh\nsleep 300\n' + '#'.repeat(200_000) + '\n';
const SHA = createHash('sha256').update(PROGRAM).digest('hex');

test('a release is installed with progress and uninstalled', async ({ openWindow, signIn, fake, shot }) => {
  const main = await openWindow('main');
  await signIn(main);
  await fake.route({ method: 'GET', path: '/api/projects', body: { projects: [{ slug: 'demo', name: 'Demo', description: 'A demo program' }, { slug: '__web__', name: 'Web' }] } });
  await fake.control('model', {
    releases: { demo: { release: { version: '1.0.0', assets: [{ filename: 'demo', size: PROGRAM.length, sha256: SHA, platform: 'linux-x64' }] } } },
  });
  await fake.route({
    method: 'GET',
    path: '/api/projects/demo/releases/1.0.0/assets/demo',
    body: PROGRAM,
    contentType: 'application/octet-stream',
    // The program arrives in ten pieces over three seconds or more, so the progress is on show
    // for a while however busy the machine is.
    chunkSize: Math.ceil(PROGRAM.length / 10),
    chunkDelayMs: 300,
  });
  await fake.setState({ artifacts: [{ id: 'library-1', title: 'Library' }] });
  await main.reload();

  const card = main.locator('.lib-card[data-project="demo"]');
  await expect(card.locator('.lib-name')).toHaveText('Demo');
  await expect(main.locator('.lib-bar-text')).toHaveText('1 project');
  await expect(card.locator('.lib-versions')).toContainText('Installed: —');
  await expect(card.locator('.lib-versions')).toContainText('Latest: 1.0.0');

  await card.getByRole('button', { name: /^Install · 19[0-9.]+ KB$/ }).click();
  await expect(card.locator('.lib-progress-label')).toContainText('%');
  await expect(card.locator('.lib-versions')).toContainText('Installed: 1.0.0');
  await expect(card.locator('.lib-badge')).toHaveText('Up to date');
  await shot(main, 'library-installed');

  await card.getByRole('button', { name: 'Uninstall' }).click();
  await expect(card.locator('.lib-versions')).toContainText('Installed: —');
  await expect(card.getByRole('button', { name: /^Install · / })).toBeEnabled();

  // Project settings: deleting waits for the project's name typed exactly.
  await card.getByRole('button', { name: 'Project settings' }).click();
  const dialog = main.getByRole('dialog', { name: 'Project settings' });
  await expect(dialog.getByRole('button', { name: 'Save changes' })).toBeEnabled();
  await dialog.getByRole('button', { name: 'Danger zone' }).click();
  await dialog.getByRole('button', { name: 'Delete project' }).click();
  const field = dialog.getByLabel('Project name to confirm');
  const remove = dialog.getByRole('button', { name: 'Delete this project forever' });
  await field.fill('Demo');
  await expect(remove).toBeDisabled();
  await field.fill('demo ');
  await expect(remove).toBeEnabled();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await expect(dialog).toHaveCount(0);
});

// A program that runs until a file appears in its temporary folder (at most a minute). Shipped
// as an AppImage by name, so the installer takes it for a program and launches it.
const APP = '#!/bin/sh\n: > "$TMPDIR/demo-started"\ni=0\nwhile [ ! -e "$TMPDIR/stop-demo" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n';
const APP_SHA = createHash('sha256').update(APP).digest('hex');

test('an installed release launches, and uninstalling it is refused while it runs', async ({ openWindow, signIn, fake, invoke, app }) => {
  const main = await openWindow('main');
  await signIn(main);
  await fake.route({ method: 'GET', path: '/api/projects', body: { projects: [{ slug: 'demo', name: 'Demo' }] } });
  await fake.control('model', {
    releases: { demo: { release: { version: '2.0.0', assets: [{ filename: 'demo.AppImage', size: APP.length, sha256: APP_SHA, platform: 'linux-x64' }] } } },
  });
  await fake.route({ method: 'GET', path: '/api/projects/demo/releases/2.0.0/assets/demo.AppImage', body: APP, contentType: 'application/octet-stream' });
  await fake.setState({ artifacts: [{ id: 'library-1', title: 'Library' }] });
  await main.reload();

  const card = main.locator('.lib-card[data-project="demo"]');
  await card.getByRole('button', { name: /^Install · / }).click();
  await expect(card.locator('.lib-badge')).toHaveText('Up to date');
  const stop = join(app.dir, 'stop-demo');
  try {
    await card.getByRole('button', { name: '▶ Launch' }).click();
    await expect.poll(() => existsSync(join(app.dir, 'demo-started'))).toBe(true);
    await expect.poll(() => invoke(main, 'running_apps')).toEqual(['demo']);

    await card.getByRole('button', { name: 'Uninstall' }).click();
    await expect(card.locator('.lib-error')).toContainText('app-running');
    await expect(card.locator('.lib-versions')).toContainText('Installed: 2.0.0');
    await expect(card.getByRole('button', { name: '▶ Launch' })).toBeEnabled();
  } finally {
    writeFileSync(stop, '');
  }
  await expect.poll(() => invoke(main, 'running_apps')).toEqual([]);
  await card.getByRole('button', { name: 'Uninstall' }).click();
  await expect(card.locator('.lib-versions')).toContainText('Installed: —');
  await expect(card.locator('.lib-error')).toHaveCount(0);
});

test('a library the platform did not give says so and reads again on Try again; an empty one says so only once read', async ({ openWindow, signIn, fake, shot }) => {
  const main = await openWindow('main');
  await signIn(main);
  await fake.route({ method: 'GET', path: '/api/projects', status: 504, body: { error: 'upstream timed out' } });
  await fake.setState({ artifacts: [{ id: 'library-1', title: 'Library' }] });
  await main.reload();
  const tile = main.locator('.inf-pane.library');
  await expect(tile.locator('.lib-error')).toContainText('The platform did not answer in time. (HTTP 504)');
  await expect(tile.locator('.lib-bar-text')).toHaveText('the library could not be read');
  await expect(tile.getByText('No projects yet.')).toHaveCount(0);
  await shot(main, 'library-not-read');
  await fake.route({ method: 'GET', path: '/api/projects', body: { projects: [] } });
  await tile.getByRole('button', { name: 'Try again' }).click();
  await expect(tile.getByText('No projects yet.')).toBeVisible();
  await expect(tile.locator('.lib-error')).toHaveCount(0);
  await expect(tile.locator('.lib-bar-text')).toHaveText('0 projects');
});
