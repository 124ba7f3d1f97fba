// What a screen says before and after a read it depends on: the canvas says "No agents yet" only
// of an assistant state that was read, a library card "No releases yet" only of a release read
// that found none, and the API keys tab offers "Add key" only once the stored keys were read.
import { expect, test } from './fixtures';
import { openDrawer } from './support/canvas';

test('the canvas says it is reading, or why it could not, before it says there are no agents', async ({ openWindow, signIn, fake, shot }) => {
  await fake.behave({ method: 'GET', path: '/api/velu/state', status: 500, body: { error: 'database is down' } });
  const main = await openWindow('main');
  await signIn(main);
  await main.reload();
  const empty = main.locator('.inf-empty');
  await expect(empty).toContainText('Velu’s state could not be read: HTTP 500: database is down');
  await expect(main.getByText('No agents yet — tell Velu what to build.')).toHaveCount(0);
  await shot(main, 'canvas-state-not-read');
  await expect(empty.getByRole('button', { name: 'Try again' })).toBeVisible();
  // Once the state is read (the next poll), and only then, the canvas says there are none.
  await fake.behave({ method: 'GET', path: '/api/velu/state', clear: true });
  await expect(empty).toHaveText('No agents yet — tell Velu what to build.');
});

test('a library card whose release could not be read says so with Try again, never "No releases yet"', async ({ openWindow, signIn, fake, shot }) => {
  await fake.route({ method: 'GET', path: '/api/projects', body: { projects: [{ slug: 'demo', name: 'Demo' }] } });
  await fake.behave({ method: 'GET', path: '/api/projects/demo/releases/latest', status: 502, body: { error: 'bad gateway' } });
  await fake.setState({ artifacts: [{ id: 'library-1', title: 'Library' }] });
  const main = await openWindow('main');
  await signIn(main);
  await main.reload();
  const card = main.locator('.inf-pane.library .lib-card');
  await expect(card.getByRole('alert')).toBeVisible();
  await expect(card.getByText('No releases yet')).toHaveCount(0);
  await shot(main, 'library-release-not-read');
  await fake.behave({ method: 'GET', path: '/api/projects/demo/releases/latest', clear: true });
  await card.getByRole('button', { name: 'Try again' }).click();
  await expect(card.getByRole('button', { name: 'No releases yet' })).toBeVisible();
  await expect(card.getByRole('alert')).toHaveCount(0);
});

test('the API keys tab says the stored keys are being read instead of offering "Add key" for each', async ({ openWindow, signIn, fake, shot }) => {
  await fake.route({ method: 'GET', path: '/api/secrets', body: { names: ['OPENAI_API_KEY'] }, delayMs: 4_000 });
  const main = await openWindow('main');
  await signIn(main);
  await main.reload();
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: '⚙ Settings' }).click();
  const dialog = main.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('tab', { name: 'API keys' }).click();
  const openai = dialog.locator('.set-key[data-key="OPENAI_API_KEY"]');
  await expect(openai.getByText('Reading the stored keys…')).toBeVisible();
  await expect(openai.getByRole('button', { name: 'Add key' })).toHaveCount(0);
  await shot(main, 'settings-keys-reading');
  await expect(openai.getByRole('button', { name: 'Replace' })).toBeVisible({ timeout: 15_000 });
  await expect(dialog.locator('.set-key[data-key="ANTHROPIC_API_KEY"]').getByRole('button', { name: 'Add key' })).toBeVisible();
});
