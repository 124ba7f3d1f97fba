// The coach tile in the real window (WebKitGTK, what ships): the tile shows our coach page, the page
// starts its coach through the tile (the fake coding-agent tool) and a typed turn gets the answer.
import { resolve } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, signIn, test } from './fixtures';

const FAKE_TOOL_DIR = resolve(import.meta.dirname, '..', '..', '..', 'tests', 'coach', 'fake_claude');
test.use({ appEnv: { PATH: `${FAKE_TOOL_DIR}:${process.env.PATH}` } });

test('a coach tile in the real window talks to its coach through the coach page', async ({ driver, fake, windowShot }) => {
  await fake.control('state', { artifacts: [{ id: 'klyme-1', title: 'Coach', text: '' }] });
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);
  // Replies go to the coach page's origin, so the application's own origin must not be opaque.
  const origin: string = await driver.executeScript('return window.location.origin');
  expect(origin).toMatch(/^[a-z][a-z0-9+.-]*:\/\/[^/]+$/);
  await signIn(driver, fake);
  await driver.wait(until.elementLocated(By.css('.inf-canvas')), STEP_MS);
  const frame = await driver.wait(until.elementLocated(By.css('.inf-pane[data-key="artifact:klyme-1"] iframe.klyme-frame')), STEP_MS);
  await driver.switchTo().frame(frame);
  await driver.wait(until.elementLocated(By.css('body[data-state="idle"]')), STEP_MS);
  const box = await driver.findElement(By.css('input[aria-label="Message"]'));
  await box.sendKeys('hello coach');
  await driver.findElement(By.css('.klyme-compose button[type="submit"]')).click();
  const reply = await driver.wait(until.elementLocated(By.css('.klyme-turn.coach.done span')), STEP_MS);
  await driver.wait(until.elementTextIs(reply, 'Hello, world'), STEP_MS);
  await driver.switchTo().defaultContent();
  await windowShot('window-coach');
});
