// The main window's sign-in: the device sign-in against the fake platform, and losing it again.
import { expect, test } from './fixtures';

test('a lost sign-in returns to the sign-in view', async ({ openWindow, fake, invoke, signIn }) => {
  const main = await openWindow('main');
  await expect(main.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
  await fake.route({ method: 'GET', path: '/api/me', status: 200, body: { email: 'e2e@example.test', name: 'E2E' } });
  await fake.route({ method: 'GET', path: '/api/dev-sessions', status: 200, body: { sessions: [] } });
  await fake.route({ method: 'GET', path: '/api/tasks', status: 200, body: { tasks: [] } });
  await signIn(main);
  await main.reload();
  await expect(main.locator('.inf-canvas')).toBeVisible();
  // The platform stops accepting the account: the next poll fails with HTTP 401.
  for (const path of ['/api/me', '/api/dev-sessions', '/api/tasks']) {
    await fake.route({ method: 'GET', path, status: 401, body: { error: 'unauthorized' } });
  }
  await expect(main.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
  expect((await invoke(main, 'get_state')).has_token).toBe(false);
});

test('device sign-in: the page polls on its timer until the platform approves', async ({ page, openWindow, fake, invoke, shot }) => {
  await fake.route({ method: 'POST', path: '/api/auth/device/start', public: true,
    body: { verificationUrl: `${fake.url}/device`, userCode: 'ABCD-EFGH', deviceCode: 'dev-1' } });
  await fake.route({ method: 'POST', path: '/api/auth/device/poll', public: true, body: { status: 'approved', token: fake.token } });
  await fake.route({ method: 'GET', path: '/api/me', body: { email: 'device@example.test' } });
  await fake.route({ method: 'GET', path: '/api/dev-sessions', body: { sessions: [] } });
  await fake.route({ method: 'GET', path: '/api/tasks', body: { tasks: [] } });
  await page.clock.install();
  const main = await openWindow('main', '', { page });
  await invoke(main, 'set_base_url', { url: fake.url });
  await main.reload();
  await main.getByRole('button', { name: 'Sign in with Google' }).click();
  await expect(main.getByRole('button', { name: 'Waiting for Google…' })).toBeVisible();
  // The poll waits two seconds between asks: run the page's clock instead of waiting.
  await expect
    .poll(async () => {
      await main.clock.runFor(2000);
      return (await fake.requests()).filter((r) => r.path === '/api/auth/device/poll').length;
    })
    .toBeGreaterThan(0);
  await expect(main.locator('.inf-canvas')).toBeVisible();
  const start = (await fake.requests()).find((r) => r.path === '/api/auth/device/start');
  expect((start?.json as { label: string }).label).toMatch(/^Quorvane on /);
  expect((await invoke(main, 'get_state')).has_token).toBe(true);
  await shot(main, 'signed-in');
});
