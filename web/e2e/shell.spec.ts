// The signed-in frame against the fake platform: the device sign-in running out, session and alert
// notifications, the dev machine toggle, and the automatic self-update held to a recorded restart.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { pauseClock } from './support/clock';
import { watchWire } from './support/wire';
import { openDrawer } from './support/canvas';
import { store, stored } from './support/stored';

const notified = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((c) => c.cmd === 'notify').map((c) => `${c.args.title}: ${c.args.body}`);

async function runUntil(page: Page, step: number, fn: () => boolean | Promise<boolean>, max = 30) {
  for (let i = 0; i < max && !(await fn()); i++) await page.clock.runFor(step);
  expect(await fn()).toBe(true);
}

test('a device sign-in left unapproved ends after five minutes and a quarter', async ({ page, openWindow, invoke, fake }) => {
  await fake.control('model', { signIn: { approveAfterPolls: 1000000, outcome: 'approved' } });
  await page.clock.install();
  const main = await openWindow('main', '', { page });
  await invoke(main, 'clear_token');
  await invoke(main, 'set_base_url', { url: fake.url });
  await main.reload();
  // The deadline counts from the start answer: the clock stands still from before the click, so
  // the test knows that moment exactly.
  const answered = await pauseClock(main);
  await main.getByRole('button', { name: 'Sign in with Google' }).click();
  await expect(main.getByRole('button', { name: 'Waiting for Google…' })).toBeDisabled();
  await expect(main.getByText('If your browser didn’t open, go to:')).toBeVisible();
  const polls = async () => (await fake.requests()).filter((r) => r.path === '/api/auth/device/poll').length;
  await runUntil(main, 2000, async () => (await polls()) > 0);
  // Still waiting 300 s after the answer; past the deadline the next poll gives up.
  const spent = (await main.evaluate(() => Date.now())) - answered;
  await main.clock.fastForward(300000 - spent);
  await expect(main.getByRole('button', { name: 'Waiting for Google…' })).toBeVisible();
  await main.clock.fastForward(16000);
  await runUntil(main, 2000, async () => (await main.getByText('that sign-in took too long — try again').count()) > 0);
  await expect(main.getByRole('button', { name: 'Sign in with Google' })).toBeEnabled();
});

test('session changes and new alerts become desktop notifications, never on the first poll', async ({ page, openWindow, signIn, fake, invoke }) => {
  const wire = await watchWire(page);
  // The alerts feed lives on its own HTTPS host, which the fake platform is not: its answers come
  // from the wire.
  let alerts = [1, 2].map((id) => ({ id, body: 'old ' + id }));
  wire.answer('maroq_alerts', (args) => ({ value: { events: alerts.filter((e) => e.id > Number(args.after)) } }));
  await fake.control('model', { devSessions: { sessions: [{ project: 'alpha', sid: '1', startedAt: 'T0', state: 'working', building: true }] } });
  await page.clock.install();
  const main = await openWindow('main', '', { page });
  await signIn(main);
  for (const k of ['maroq-alert-last', 'maroq-alert-last-seen']) await store(main, k, null);
  await wire.reload(main);
  await expect(main.locator('.inf-canvas')).toBeVisible();
  // The first answers have arrived (not only the requests): the sessions answer carries its state.
  await runUntil(main, 3000, () => wire.received.some((m) => m.includes('"state":"working"')) && wire.callsOf('maroq_alerts').length > 0);
  await expect.poll(() => stored(main, 'maroq-alert-last')).toBe('2');
  expect(notified(wire.calls)).toEqual([]);

  await fake.control('model', {
    devSessions: { sessions: [{ project: 'alpha', sid: '1', startedAt: 'T0', state: 'waiting' }, { project: 'beta', sid: '2', startedAt: 'T0', state: 'done' }] },
  });
  alerts = [1, 2, 3, 4, 5, 6, 7].map((id) => ({ id, body: 'alert ' + id }));
  const sessions = () => notified(wire.calls).filter((n) => !n.startsWith('Maroq Sefra'));
  const alertsShown = () => notified(wire.calls).filter((n) => n.startsWith('Maroq Sefra'));
  await runUntil(main, 3000, () => sessions().length >= 2);
  expect(sessions()).toEqual([
    'Waiting for you: alpha — Claude needs a response to continue.',
    'Session finished: beta — Claude finished its turn.',
  ]);
  await runUntil(main, 10000, () => alertsShown().length >= 4);
  expect(alertsShown()).toEqual([
    'Maroq Sefra: alert 3',
    'Maroq Sefra: alert 4',
    'Maroq Sefra: alert 5',
    'Maroq Sefra: …and 2 more',
  ]);
  expect((await invoke(main, 'get_state')).has_token).toBe(true);
});

test('the dev machine toggle starts, and stops only on a second click', async ({ page, openWindow, signIn, fake }) => {
  await fake.control('model', { machine: 'started' });
  const main = await openWindow('main', '', { page });
  await signIn(main);
  await main.reload();
  await openDrawer(main);
  const toggle = main.locator('.machine-btn');
  await expect(toggle).toHaveAttribute('title', 'Dev machine: running — click to stop');
  await toggle.click();
  await expect(toggle).toHaveAttribute('title', 'Machine is RUNNING — click again to stop it (kills live sessions)');
  await toggle.click();
  await expect(toggle).toHaveAttribute('title', 'Dev machine: stopped — click to start');
  expect((await fake.control('model')).machine).toBe('stopped');
});

test('an automatic update counts down and asks for the restart; one without a digest waits for the person', async ({ page, openWindow, signIn, shot }) => {
  const wire = await watchWire(page);
  const sha = 'c0ffee'.repeat(10) + 'c0ff';
  let release: unknown = { version: '9.9.9', assets: [{ filename: 'quorvane.AppImage', sha256: sha, platform: 'linux-x64', size: 10 }] };
  // The release, the download and the restart are answered on the wire: the application must not
  // replace itself under the test.
  wire.answer('latest_release', () => ({ value: release }));
  wire.answer('stage_self_update', () => ({ value: '/tmp/staged/quorvane.AppImage' }));
  wire.answer('apply_self_update', () => ({ value: null }));
  await page.clock.install();
  const main = await openWindow('main', '', { page });
  await signIn(main);
  // Only what the signed-in page asks counts (the application may still hold an earlier test's token).
  await wire.reload(main);
  await expect(main.locator('.inf-canvas')).toBeVisible();
  await runUntil(main, 500, () => wire.callsOf('stage_self_update').length > 0);
  expect(wire.callsOf('stage_self_update')).toEqual([{ version: '9.9.9', filename: 'quorvane.AppImage', expectedSha: sha }]);
  await openDrawer(main);
  await expect(main.locator('.status-chip')).toContainText('Restarting in');
  await shot(main, 'frame-update-countdown');
  await runUntil(main, 1000, () => wire.callsOf('apply_self_update').length > 0, 8);
  expect(wire.callsOf('apply_self_update')).toEqual([{ stagedPath: '/tmp/staged/quorvane.AppImage' }]);

  // A release file without a digest is offered, never staged or applied by itself.
  release = { version: '9.9.10', assets: [{ filename: 'quorvane.AppImage', platform: 'linux-x64' }] };
  await wire.reload(main);
  await openDrawer(main);
  await expect(main.locator('.status-chip')).toHaveText('Update · v9.9.10');
  await main.clock.runFor(60000);
  expect(wire.callsOf('stage_self_update')).toEqual([]);
  await main.getByRole('button', { name: 'Update', exact: true }).click();
  await expect(main.locator('.status-chip')).toHaveText('Update ready');
  await main.clock.runFor(60000);
  expect(wire.callsOf('apply_self_update')).toEqual([]);
});
