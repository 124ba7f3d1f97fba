// The library tile in the real window: a project's release installed from its card, then its
// settings opened over the window, over the open chat drawer too.
import { createHash } from 'node:crypto';
import { By, Key, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, openDrawer, signIn, test } from './fixtures';

const PROGRAM = '#!/bin/sh\nexit 0\n';
const SHA = createHash('sha256').update(PROGRAM).digest('hex');

test('a release is installed from its card and the project settings open', async ({ driver, fake, windowShot }) => {
  await fake.route({ method: 'GET', path: '/api/projects', body: { projects: [{ slug: 'demo', name: 'Demo', description: 'A demo program' }] } });
  await fake.control('model', {
    releases: { demo: { release: { version: '1.0.0', assets: [{ filename: 'demo.AppImage', size: PROGRAM.length, sha256: SHA, platform: 'linux-x64' }] } } },
  });
  await fake.route({ method: 'GET', path: '/api/projects/demo/releases/1.0.0/assets/demo.AppImage', body: PROGRAM, contentType: 'application/octet-stream' });
  await fake.control('state', { artifacts: [{ id: 'library-1', title: 'Library' }], stage: 'artifact:library-1' });
  await signIn(driver, fake);

  const card = await driver.wait(until.elementLocated(By.css('.lib-card[data-project="demo"]')), STEP_MS);
  const install = await driver.wait(until.elementLocated(By.xpath('//*[@data-project="demo"]//button[starts-with(normalize-space(), "Install")]')), STEP_MS);
  await install.click();
  await driver.wait(async () => (await card.findElement(By.css('.lib-versions')).getText()).includes('Installed: 1.0.0'), STEP_MS);
  expect(await card.findElement(By.css('.lib-badge')).getText()).toBe('Up to date');
  await driver.wait(until.elementLocated(By.xpath('//*[@data-project="demo"]//button[normalize-space()="▶ Launch"]')), STEP_MS);
  await windowShot('window-library');

  await card.findElement(By.css('button[title="Project settings"]')).click();
  await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Project settings"]')), STEP_MS);
  await driver.wait(until.elementLocated(By.xpath('//button[normalize-space()="Choose image & generate…"]')), STEP_MS);
  await windowShot('window-project-settings');
});

test('the project settings dialog lies over the open chat drawer and Escape closes it alone', async ({ driver, fake, windowShot }) => {
  await fake.route({ method: 'GET', path: '/api/projects', body: { projects: [{ slug: 'demo', name: 'Demo', description: 'A demo program' }] } });
  await fake.control('state', { artifacts: [{ id: 'library-1', title: 'Library' }] });
  await signIn(driver, fake);
  await driver.wait(until.elementLocated(By.css('.lib-card[data-project="demo"]')), STEP_MS);
  await openDrawer(driver);
  await driver.executeScript(() => (document.querySelector('.lib-card[data-project="demo"] button[title="Project settings"]') as HTMLElement).click());
  await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Project settings"]')), STEP_MS);
  // Every point of the dialog shows the dialog, and "Save changes" can be reached in the window.
  const onTop = await driver.executeScript(() => {
    const d = document.querySelector('[role="dialog"][aria-label="Project settings"]')!;
    const r = d.getBoundingClientRect();
    const at = [0.03, 0.5, 0.97];
    const all = at.every((fx) => at.every((fy) => d.contains(document.elementFromPoint(r.left + fx * r.width, r.top + fy * r.height))));
    const save = [...d.querySelectorAll('button')].find((b) => b.textContent === 'Save changes')!;
    save.scrollIntoView({ block: 'nearest' });
    const s = save.getBoundingClientRect();
    return all && r.bottom <= innerHeight && save.contains(document.elementFromPoint(s.left + s.width / 2, s.top + s.height / 2));
  });
  expect(onTop).toBe(true);
  await windowShot('window-project-settings-over-drawer');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, STEP_MS);
  expect(await driver.findElements(By.css('.chat-drawer.open'))).toHaveLength(1);
});
