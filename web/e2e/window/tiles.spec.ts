// Small tiles and the music tile in the real window (WebKitGTK, what ships): the games tile opens
// and takes a move, and a track from the Music folder plays.
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { writeMusicFolder } from '../support/music';
import { STEP_MS } from '../support/processes';
import { expect, mediaStep, pageCall, signIn, test } from './fixtures';

test('the games tile takes a move, and a track from the Music folder plays', async ({ driver, fake, windowShot }) => {
  test.setTimeout(120_000);
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);
  const home = await pageCall(driver)('plugin:path|resolve_directory', { directory: 'home' });
  expect(typeof home).toBe('string');
  writeMusicFolder(home, 30);
  await fake.control('state', { artifacts: [{ id: 'games-1', title: 'Games' }, { id: 'audio-1', title: 'Music' }] });
  await signIn(driver, fake);
  await driver.wait(until.elementLocated(By.css('.inf-pane[data-key="artifact:games-1"] .games-shelf')), STEP_MS);

  // Tic-Tac-Toe: one move by click; Velu answers or the game asks for the person's move.
  await driver.findElement(By.css('.inf-pane[data-key="artifact:games-1"] .games-card button')).click();
  const centre = await driver.wait(until.elementLocated(By.css('.ttt-cell[aria-label="centre empty"], .ttt-cell[aria-label^="centre"]')), STEP_MS);
  await driver.wait(async () => !(await driver.findElement(By.css('.game .game-hint, .game .game-result')).getText()).includes('Velu is playing'), STEP_MS);
  if ((await centre.getAttribute('aria-label')) === 'centre empty') await centre.click();
  await driver.wait(async () => (await driver.findElements(By.css('.ttt-cell:not([aria-label$="empty"])'))).length >= 2, STEP_MS);

  // The music tile opens the Music folder; a click on a track plays it.
  const music = '.inf-pane[data-key="artifact:audio-1"]';
  await driver.wait(until.elementLocated(By.css(`${music} .music-track`)), STEP_MS);
  const text = (sel: string) => driver.executeScript((q: string) => document.querySelector(q)?.textContent ?? '', sel) as Promise<string>;
  expect(await text(`${music} .music-dir`)).toBe(join(home, 'Music'));
  await driver.findElement(By.css(`${music} .music-track`)).click();
  await driver.wait(async () => (await text(`${music} .music-now-title`)) === '01 First Light', STEP_MS);
  // Playing: the transport offers pause and the position moves on.
  const position = () => driver.executeScript((sel: string) => Number((document.querySelector(sel) as HTMLInputElement).value), `${music} .music-seek`) as Promise<number>;
  await mediaStep(driver, async () => {
    await driver.wait(until.elementLocated(By.css(`${music} button[aria-label="pause"]`)), STEP_MS);
    await driver.wait(async () => (await position()) > 0.5, STEP_MS);
  });
  expect(await driver.findElements(By.css(`${music} .music-error`))).toHaveLength(0);
  await windowShot('window-tiles');
});

test('every small tile draws in the real window', async ({ driver, fake, windowShot }) => {
  test.setTimeout(120_000);
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);
  await fake.control('route', {
    method: 'GET', path: '/api/host/stats', status: 200,
    body: {
      hostname: 'builder-7', uptime: 93600, cpu: { load: [0.5, 0.4, 0.3], cores: 4, busy: 23 },
      memory: { total: 8 * 1024 ** 3, used: 3 * 1024 ** 3, available: 5 * 1024 ** 3 },
      disk: { total: 100 * 1024 ** 3, used: 80 * 1024 ** 3, free: 20 * 1024 ** 3 },
      processes: [{ name: 'postgres', pid: 12, rss: 600 * 1024 ** 2 }],
    },
  });
  const kinds = ['system', 'diagnostics', 'onetrack', 'agents', 'utilities', 'games'];
  await fake.control('state', { artifacts: kinds.map((k) => ({ id: `${k}-1` })) });
  await signIn(driver, fake);
  for (const sel of ['.sys-list', '.diag-host', '.ot-status', '.agents-row', '.games-shelf .games-card', '.games-shelf .games-list'])
    await driver.wait(until.elementLocated(By.css(sel)), STEP_MS);
  // Conquest on the games tile, so its board is in the picture too.
  await driver.findElement(By.xpath("//li[contains(@class,'games-card')][.//span[text()='Conquest']]//button")).click();
  await driver.wait(until.elementLocated(By.css('.cq-board')), STEP_MS);
  await windowShot('window-small-tiles');
});
