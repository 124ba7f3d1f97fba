// The settings dialog in the real window: opened from the canvas menu, a theme chosen from its
// swatches applies at once, and the dialog's look is saved for reviewers.
import { By, Key, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, openDrawer, signIn, test } from './fixtures';

test('the settings dialog opens from the menu and applies a theme', async ({ driver, fake, windowShot }) => {
  await fake.control('model', { me: { platformAdmin: true } });
  await signIn(driver, fake);

  await openDrawer(driver);
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Canvas menu"]')), STEP_MS)).click();
  const item = await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem"][normalize-space()="⚙ Settings"]')), STEP_MS);
  await item.click();
  const dialog = await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Settings"]')), STEP_MS);
  // The Backup tab is offered once the account is known to be an administrator.
  await driver.wait(until.elementLocated(By.xpath('//*[@role="tab"][normalize-space()="Backup"]')), STEP_MS);
  const tabs = await dialog.findElements(By.css('[role="tab"]'));
  expect(await Promise.all(tabs.map((t) => t.getText()))).toEqual(['General', 'Models', 'Themes', 'Sounds', 'API keys', 'Spotify', 'Backup']);
  await tabs[2].click();
  await (await driver.wait(until.elementLocated(By.xpath('//button[contains(@class,"theme-swatch")][normalize-space()="Sith Command (Dark Red)"]')), STEP_MS)).click();
  await driver.wait(async () => (await driver.executeScript(() => document.documentElement.getAttribute('data-theme'))) === 'sith', STEP_MS);
  await windowShot('window-settings-themes');
  await tabs[0].click();
  await driver.wait(until.elementLocated(By.xpath('//label[normalize-space()="Auto-update apps and the launcher"]/input[not(@disabled)]')), STEP_MS);
  await windowShot('window-settings');
});

test('the settings dialog owns the keyboard: Tab stays inside, the canvas is inert, Escape closes it once', async ({ driver, fake }) => {
  await signIn(driver, fake);
  await openDrawer(driver);
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Canvas menu"]')), STEP_MS)).click();
  await (await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem"][normalize-space()="⚙ Settings"]')), STEP_MS)).click();
  await driver.wait(until.elementLocated(By.css('[role="dialog"][aria-label="Settings"]')), STEP_MS);
  const where = (): Promise<string> =>
    driver.executeScript(() => {
      const d = document.querySelector('[role="dialog"]');
      const a = document.activeElement;
      return d && a && d.contains(a) ? 'dialog' : (a?.tagName ?? 'none');
    });
  await driver.wait(async () => (await where()) === 'dialog', STEP_MS);
  expect(await driver.executeScript(() => !!document.getElementById('root')?.closest('[inert]'))).toBe(true);
  for (let i = 0; i < 16; i++) {
    await driver.actions().sendKeys(i < 12 ? Key.TAB : Key.chord(Key.SHIFT, Key.TAB)).perform();
    expect(await where(), `key ${i + 1}`).toBe('dialog');
  }
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"]'))).length === 0, STEP_MS);
  expect(await driver.executeScript(() => document.querySelectorAll('[inert]').length)).toBe(0);
  // The drawer the dialog was opened over is still there: the one Escape was the dialog's.
  expect((await driver.findElements(By.css('.chat-drawer.open'))).length).toBe(1);
});
