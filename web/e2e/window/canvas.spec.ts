// The signed-in canvas in the real window (WebKitGTK, what ships), against the fake platform.
import { execFileSync } from 'node:child_process';
import { By, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, signIn, test } from './fixtures';

test('the signed-in canvas shows the platform tiles and stages one on a double click on its header', async ({ driver, fake, windowShot }) => {
  await fake.control('state', {
    velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true },
    artifacts: [{ id: 'note-1', title: 'Plan', text: '# Plan\n\nStep **one**, then <b>not markup</b>' }],
    tiles: [{ project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' }],
  });
  await signIn(driver, fake);
  await driver.wait(until.elementLocated(By.css('.inf-canvas')), STEP_MS);
  await driver.wait(until.elementLocated(By.css('.inf-pane[data-key="artifact:note-1"] .md h1')), STEP_MS);
  const text: string = await driver.findElement(By.css('.inf-panes')).getText();
  for (const want of ['Plan', 'Builder', 'Comms', '<b>not markup</b>']) expect(text).toContain(want);
  await driver.actions().doubleClick(await driver.findElement(By.css('.inf-pane[data-key="alpha:s1"] .pane-name'))).perform();
  await driver.wait(async () => (await driver.findElement(By.css('.inf-pane[data-key="alpha:s1"]')).getAttribute('class') ?? '').includes('staged'), STEP_MS);
  await driver.wait(async () => (await fake.control('state')).stage === 'alpha:s1', STEP_MS);
  // The staged session holds the keyboard; its header's mark is drawn by the page: a keyboard
  // glyph at header size reads as the empty box of a missing glyph.
  const keys = await driver.findElement(By.css('.inf-pane[data-key="alpha:s1"] .pane-keys'));
  expect([await keys.getText(), (await keys.findElements(By.css('svg rect'))).length]).toEqual(['', 10]);
  // No pixel is pure black: that is what the server shows where a window of the application lies
  // over the main one unpainted (a header's tooltip, after the double click above left the
  // driver's pointer on the header). The canvas's darkest colours are not pure black.
  expect(blackPixels(await windowShot('window-canvas'))).toBe(0);
});

// The number of pure black pixels in a picture.
function blackPixels(file: string): number {
  const count = execFileSync('convert', [file, '-alpha', 'off', '-fill', 'white', '+opaque', 'black', '-negate', '-format', '%[fx:round(mean*w*h)]', 'info:'], { encoding: 'utf8' });
  return Number(count.trim());
}
