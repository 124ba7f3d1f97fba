// Fixtures for checks in the real window (see e2e/README.md, "Real-window checks"): per test, a
// fake platform and the built application started by WebKitWebDriver under Xvfb, its main
// window driven through selenium-webdriver.
import { test as base, expect } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until, type WebDriver } from 'selenium-webdriver';
import { e2eOut, startFakePlatform, STEP_MS, waitFor, type FakePlatform } from '../support/processes';
import { startRealWindow, type RealWindow } from '../support/window';

export { expect };

// The window's picture is taken from the X server: WebKitWebDriver's own screenshot command never
// answers once the canvas is up (WebKitGTK 2.50 under Xvfb), and a session waiting on it is stuck.
/** The X window id of the application's main window: the largest of its visible windows (a
 *  float or a small surface is a visible window of the application too, listed in no fixed order). */
export function mainWindowId(): string {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'quorvane'], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  let best = '';
  let bestArea = -1;
  for (const id of ids) {
    const size = /WIDTH=(\d+)\s+HEIGHT=(\d+)/.exec(execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' }));
    const area = size ? Number(size[1]) * Number(size[2]) : 0;
    if (area > bestArea) [best, bestArea] = [id, area];
  }
  if (!best) throw new Error('no visible application window');
  return best;
}

// The driver's input never moves the server's pointer, yet GTK shows a tooltip the page asks for
// (the title of what the driver hovers) at that pointer: left at the screen's centre, the tooltip
// lies over the window, away from what is hovered, and the window's pictures show it as a black
// box. At the window's bottom right corner, a tooltip goes below the window. The pointer stays
// inside the window: without a window manager the keyboard follows it.
async function parkPointer(): Promise<void> {
  const id = await waitFor('the application window', () => mainWindowId());
  const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  const [x, y, w, h] = ['X', 'Y', 'WIDTH', 'HEIGHT'].map((k) => Number(new RegExp(`^${k}=(-?\\d+)$`, 'm').exec(g)![1]));
  execFileSync('xdotool', ['mousemove', '--sync', String(x + w - 1), String(y + h - 1)]);
}

function captureWindow(path: string): string {
  execFileSync('import', ['-window', mainWindowId(), path]);
  return path;
}

export const test = base.extend<{
  /** Added to the application's environment, e.g. a PATH with a fake tool. */
  appEnv: NodeJS.ProcessEnv;
  fake: FakePlatform;
  real: RealWindow;
  driver: WebDriver;
  /** Saves the main window's picture under <build>/e2e/screenshots/<name>.png. */
  windowShot: (name: string) => Promise<string>;
  /** A folder of the test's own for the files it shows the window, removed after the test. */
  scratch: string;
}>({
  appEnv: [{}, { option: true }],
  fake: async ({}, use) => {
    const fake = await startFakePlatform();
    await use(fake);
    await fake.stop();
  },
  real: async ({ appEnv }, use, testInfo) => {
    const real = await startRealWindow(appEnv);
    await parkPointer();
    await use(real);
    if (testInfo.status !== testInfo.expectedStatus) {
      try {
        await testInfo.attach('window', { path: captureWindow(testInfo.outputPath('window.png')), contentType: 'image/png' });
      } catch {
        // no window to show
      }
      await testInfo.attach('application and driver output', { body: real.output().slice(-20000), contentType: 'text/plain' });
    }
    await real.stop();
  },
  driver: async ({ real }, use) => {
    await real.driver.manage().setTimeouts({ implicit: 0, script: STEP_MS });
    await use(real.driver);
  },
  scratch: async ({}, use) => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-window-scratch-'));
    await use(dir);
    rmSync(dir, { recursive: true, force: true });
  },
  windowShot: async ({ real }, use) =>
    use(async (name) => {
      // The page's last change is on screen once two more frames are drawn (a terminal, for
      // one, draws what it was sent on its next frame).
      await painted(real.driver);
      const dir = join(e2eOut, 'screenshots');
      mkdirSync(dir, { recursive: true });
      return captureWindow(join(dir, `${name}.png`));
    }),
});

/** Calls an application command from the main window's page: its value, or `{ error }` when it fails. */
export const pageCall =
  (driver: WebDriver) =>
  (cmd: string, args: Record<string, unknown> = {}): Promise<any> =>
    driver.executeAsyncScript(
      (c: string, a: Record<string, unknown>, done: (v: unknown) => void) =>
        (window as any).__QV__.invoke(c, a).then(done, (e: unknown) => done({ error: String(e) })),
      cmd,
      args,
    );

/** Waits for the page, then points the application at the fake platform with its token; unless
 *  told otherwise, the page then reads its signed-in state again. With 'none' it first waits for
 *  the sign-in view: a page that read its state only after the token was saved would be the
 *  account's page, and would start afresh when a test clears the token. */
export async function signIn(driver: WebDriver, fake: FakePlatform, then: 'reread' | 'none' = 'reread'): Promise<void> {
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);
  if (then === 'none') await driver.wait(until.elementLocated(By.css('.card.login')), STEP_MS);
  const call = pageCall(driver);
  expect(await call('set_base_url', { url: fake.url })).toBeNull();
  expect((await call('save_token', { token: fake.token }))?.error).toBeUndefined();
  if (then === 'reread') await driver.executeScript(() => window.dispatchEvent(new Event('qv-auth-lost')));
}

/** Resolves once the page has drawn two more frames, so a picture taken next shows its last change. */
export const painted = (driver: WebDriver) =>
  driver.executeAsyncScript((done: (v: boolean) => void) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));

/** Opens the chat drawer unless it is open. The handle is clicked from a script: a pointer moved
 *  onto it opens the drawer by hovering first, and a click on a drawer open for a moment closes it. */
export async function openDrawer(driver: WebDriver): Promise<void> {
  await driver.wait(until.elementLocated(By.css('.drawer-handle')), STEP_MS);
  await driver.executeScript(() => {
    if (!document.querySelector('.chat-drawer.open')) (document.querySelector('.drawer-handle') as HTMLElement).click();
  });
  await driver.wait(until.elementLocated(By.css('.chat-drawer.open')), STEP_MS);
}

/** Opens a files tile from the canvas menu and hides the chat drawer that would cover it. */
export async function openFilesTile(driver: WebDriver): Promise<void> {
  await driver.wait(until.elementLocated(By.css('.inf-canvas')), STEP_MS);
  await openDrawer(driver);
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Canvas menu"]')), STEP_MS)).click();
  const item = await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][starts-with(normalize-space(.), '+ Files')]")), STEP_MS);
  await item.click();
  await driver.wait(until.elementLocated(By.css('.files-manager .files-crumbs button.link')), STEP_MS);
  await driver.executeScript(() => document.querySelector('.chat-drawer')?.setAttribute('style', 'display:none'));
  // With no agent on the canvas, its line shares the area with the tile, and the tile grows with
  // its content as that loads (its listing, the side bar's folders), each step a frame or several
  // hundred milliseconds after the last: a click aimed before the last step lands where the tile's
  // button was. Clicks wait until the tile has held still across three looks, 200 ms apart.
  let last = '';
  let still = 0;
  await driver.wait(async () => {
    await painted(driver);
    await new Promise((r) => setTimeout(r, 200));
    const now = (await driver.executeScript(() => JSON.stringify(document.querySelector('.files-manager')?.getBoundingClientRect()))) as string;
    still = now === last ? still + 1 : 0;
    last = now;
    return still >= 2;
  }, STEP_MS);
}

/** Runs a step that waits on the engine's media player; when it times out, the error also says
 *  where each audio and video element of the page stands (source, ready and network state, error),
 *  so a player that never loaded is told apart from one that loaded late or failed. */
export async function mediaStep<T>(driver: WebDriver, step: () => Promise<T>): Promise<T> {
  try {
    return await step();
  } catch (e) {
    const state = await driver
      .executeScript(() =>
        [...document.querySelectorAll('audio, video')].map((m) => {
          const el = m as HTMLMediaElement;
          return `${el.tagName.toLowerCase()} src=${el.currentSrc.slice(0, 60)} readyState=${el.readyState} networkState=${el.networkState} paused=${el.paused} error=${el.error ? `${el.error.code} ${el.error.message}` : 'none'}`;
        }),
      )
      .catch((why) => [`(could not be read: ${why})`]);
    throw new Error(`${e instanceof Error ? e.message : String(e)}\nmedia elements: ${(state as string[]).join('; ') || 'none'}`);
  }
}
