// The signed-in canvas in the real window (WebKitGTK, what ships), against the fake platform.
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
  await windowShot('window-canvas');
});
