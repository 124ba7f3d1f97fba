// What the window waits for is said, never a bare or black screen: a slow platform at start, and a
// session's terminal the host has not handed back yet.
import { expect, test } from './fixtures';
import { watchWire } from './support/wire';

test('a slow platform at start: the window says what it asks the platform', async ({ page, openWindow, signIn, fake }) => {
  const main = await openWindow('main', '', { page });
  await signIn(main);
  await fake.behave({ method: 'GET', path: '/api/me', hang: true });
  await main.reload();
  await expect(main.getByRole('status')).toHaveText('Asking the platform whether this machine is still signed in…');
  await fake.behave({ method: 'GET', path: '/api/me', clear: true });
  await main.reload();
  await expect(main.locator('.inf-canvas')).toBeVisible();
});

test("a session's tile says it is connecting until the host hands the session back", async ({ page, openWindow, signIn, fake, invoke, shot }) => {
  const wire = await watchWire(page);
  const held = wire.hold('console_open');
  const main = await openWindow('main', '', { page });
  await signIn(main);
  const info = (await invoke(main, 'local_info')) as { clientId: string; project: string };
  await fake.setState({ tiles: [{ project: info.project, sid: 'slow-shell', name: 'Shell', clientId: info.clientId }] });
  await main.reload();
  const pane = main.locator(`[data-key="${info.project}:slow-shell"]`);
  const banner = pane.locator('.console-banner');
  await expect(banner).toHaveText('⟳ Connecting to this session… (the shell keeps running)');
  await shot(main, 'console-connecting');
  held.release();
  await expect(banner).toHaveCount(0);
});
