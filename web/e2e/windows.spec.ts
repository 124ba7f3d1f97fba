// Which root each window shows, and the theme reaching every window.
import { expect, test } from './fixtures';

test('each window label and query picks its root', async ({ openWindow, shot }) => {
  const cases: [label: string, query: string, root: string][] = [
    ['main', '', 'main'],
    ['float-hud', 'float=hud', 'float'],
    ['float-chat', 'float=chat', 'float'],
    ['main', 'float=menu', 'main'],
    ['screen-3', 'screen=3', 'screen'],
    ['main', 'screen=12', 'main'],
  ];
  for (const [label, query, root] of cases) {
    const page = await openWindow(label, query);
    await expect(page.locator('#root'), `${query || 'no query'}`).toHaveAttribute('data-root', root);
    if (root === 'float') {
      const kind = query.split('=')[1];
      const classes = await page.evaluate(() => document.documentElement.className);
      expect(classes).toContain('float-window');
      expect(classes).toContain(`float-${kind}`);
    }
    if (root === 'screen') await expect(page.locator('.scr-number')).toHaveText('3');
    if (root === 'main' && query === '') {
      // The main root asked the back end for its state through the bridge and shows the sign-in view.
      await expect(page.getByRole('button', { name: 'Sign in with Google' })).toBeVisible();
      expect(await page.evaluate(() => (window as any).__QV__.label)).toBe('main');
      await shot(page, 'sign-in');
    }
    await page.close();
  }
});

// The theme is kept for the account signed in, as everything the pages keep.
test('a theme switch reaches every window and survives a restart', async ({ openWindow, signIn }) => {
  const main = await openWindow('main');
  await signIn(main);
  await main.reload();
  await expect(main.locator('.inf-canvas')).toBeVisible();
  await expect(main.locator('html')).toHaveAttribute('data-theme', 'spaceship');
  const screen = await openWindow('screen-2', 'screen=2');
  await screen.waitForSelector('.scr-number');
  // The surface subscribes once its view is up: send until it has taken the theme.
  await expect
    .poll(async () => {
      await main.evaluate(() =>
        (window as any).__QV__.emit('canvas:screens', { tiles: {}, theme: 'sith', background: null, filled: null, at: Date.now() }));
      return screen.getAttribute('html', 'data-theme');
    })
    .toBe('sith');
  expect(await screen.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim())).toBe('#0d0709');
  const float = await openWindow('float-chat', 'float=chat');
  await expect(float.locator('html')).toHaveAttribute('data-theme', 'sith');
  await main.reload();
  await expect(main.locator('.inf-canvas')).toBeVisible();
  await expect(main.locator('html')).toHaveAttribute('data-theme', 'sith');
});
