// Screens in the real window (WebKitGTK) with a test layout of two monitors side by side on the
// X screen: a tile moved to screen 2 opens the window screen-2, which draws it; moved back, the
// surface closes.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { e2eOut, STEP_MS } from '../support/processes';
import { signIn, test } from './fixtures';

// Every surface reports the tiles it draws to the other app windows.
const probeDir = join(tmpdir(), `qv-screens-probe-${process.pid}`);
mkdirSync(probeDir, { recursive: true });
const probe = join(probeDir, 'probe.js');
writeFileSync(
  probe,
  `window.addEventListener('DOMContentLoaded', () => {
  if (!window.__screen) return;
  let last = null;
  const report = () => {
    const keys = Array.from(document.querySelectorAll('.scr-cell[data-key]')).map((e) => e.getAttribute('data-key')).join(',');
    if (keys === last) return;
    last = keys;
    window.__QV__.emit('test:surface', { screen: window.__screen, keys });
  };
  // Reported once drawn, so the picture below shows it.
  const drawn = () => requestAnimationFrame(() => requestAnimationFrame(report));
  new MutationObserver(drawn).observe(document.body, { subtree: true, childList: true });
  drawn();
});`,
);

test.use({ appEnv: { TBX_MONITORS: '0,0,640,1024;640,0,640,1024', QUORVANE_TEST_PAGE_SCRIPT: probe } });

test('a tile moved to screen 2 opens its surface, which draws it; moved back, the surface closes', async ({ driver, fake }) => {
  const base = {
    velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true },
    tiles: [{ project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' }],
    screenAssign: { at: 1, targets: [], screen: 1 },
  };
  await fake.control('state', base);
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);
  await driver.executeScript(() => {
    (window as any).__surfaces = {};
    (window as any).__QV__.listen('test:surface', (e: any) => ((window as any).__surfaces[e.payload.screen] = e.payload.keys));
  });
  await signIn(driver, fake);
  await driver.wait(until.elementLocated(By.css('.inf-pane[data-key="alpha:s1"]')), STEP_MS, 'the tile on the canvas');
  const monitors = () =>
    driver.executeAsyncScript((done: (v: unknown) => void) => (window as any).__QV__.invoke('monitors_list', {}).then(done, (e: unknown) => done(String(e)))) as Promise<any>;
  const surfaces = () => driver.executeScript(() => (window as any).__surfaces) as Promise<Record<string, string>>;

  await fake.control('state', { ...base, screenAssign: { at: 2, targets: ['alpha:s1'], screen: 2 } });
  await driver.wait(async () => (await monitors())[1]?.open === true, STEP_MS, 'screen-2 opened');
  await driver.wait(async () => (await surfaces())['2'] === 'alpha:s1', STEP_MS, 'screen-2 draws the tile');
  await driver.wait(async () => (await driver.findElements(By.css('.inf-pane[data-key="alpha:s1"]'))).length === 0, STEP_MS, 'the tile left the canvas');
  // The whole X screen: the canvas on monitor 1, the surface with the tile on monitor 2.
  const dir = join(e2eOut, 'screenshots');
  mkdirSync(dir, { recursive: true });
  execFileSync('import', ['-window', 'root', join(dir, 'window-screens.png')]);

  await fake.control('state', { ...base, screenAssign: { at: 3, targets: ['alpha:s1'], screen: 1 } });
  await driver.wait(async () => (await monitors())[1]?.open === false, STEP_MS, 'screen-2 closed');
  await driver.wait(until.elementLocated(By.css('.inf-pane[data-key="alpha:s1"]')), STEP_MS);
});
