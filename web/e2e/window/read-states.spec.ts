// The read states in the real window: the canvas before the assistant's state was read, a library
// card whose release could not be read, and the API keys tab while the stored keys are read.
import { By, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, openDrawer, signIn, test } from './fixtures';

test('what the screens say before and after a failed read, as the window draws it', async ({ driver, fake, windowShot }) => {
  test.setTimeout(180_000);
  await fake.control('behave', { method: 'GET', path: '/api/velu/state', status: 500, body: { error: 'database is down' } });
  await fake.route({ method: 'GET', path: '/api/projects', body: { projects: [{ slug: 'demo', name: 'Demo' }] } });
  await fake.control('behave', { method: 'GET', path: '/api/projects/demo/releases/latest', status: 502, body: { error: 'bad gateway' } });
  await fake.route({ method: 'GET', path: '/api/secrets', body: { names: ['OPENAI_API_KEY'] }, delayMs: 8_000 });
  await signIn(driver, fake, 'none');
  await driver.executeScript(() => location.reload());
  const empty = await driver.wait(until.elementLocated(By.css('.inf-empty')), 60_000);
  await driver.wait(until.elementTextContains(empty, 'database is down'), STEP_MS);
  expect(await empty.getText()).not.toContain('No agents yet');
  await windowShot('window-canvas-state-not-read');

  // The state comes: the library (from the state) and its card, whose release read fails.
  await fake.control('behave', { method: 'GET', path: '/api/velu/state', clear: true });
  await fake.control('state', { artifacts: [{ id: 'library-1', title: 'Library' }] });
  const card = await driver.wait(until.elementLocated(By.css('.inf-pane.library .lib-card [role="alert"]')), 60_000);
  expect(await card.getText()).toContain('502');
  expect(await driver.findElements(By.xpath("//button[normalize-space()='No releases yet']"))).toHaveLength(0);
  await windowShot('window-library-release-not-read');

  await openDrawer(driver);
  await (await driver.wait(until.elementLocated(By.css('button[aria-label="Canvas menu"]')), STEP_MS)).click();
  await (await driver.wait(until.elementLocated(By.xpath("//*[@role='menuitem'][normalize-space(.)='⚙ Settings']")), STEP_MS)).click();
  await (await driver.wait(until.elementLocated(By.xpath("//*[@role='dialog']//*[@role='tab'][normalize-space()='API keys']")), STEP_MS)).click();
  const row = await driver.wait(until.elementLocated(By.css('.set-key[data-key="OPENAI_API_KEY"]')), STEP_MS);
  expect(await row.getText()).toContain('Reading the stored keys…');
  expect(await row.findElements(By.xpath(".//button[normalize-space()='Add key']"))).toHaveLength(0);
  await windowShot('window-settings-keys-reading');
  await driver.wait(async () => (await row.findElements(By.xpath(".//button[normalize-space()='Replace']"))).length === 1, 30_000);
});
