// The library tile in the real window: a project's release installed from its card, then its
// settings opened over the window.
import { createHash } from 'node:crypto';
import { By, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, signIn, test } from './fixtures';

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
