// Signing in in the real window (WebKitGTK, what ships) against the fake platform.
import { By, Key, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, test } from './fixtures';

test('signs in through the device sign-in and shows the signed-in frame', async ({ driver, fake, real, windowShot }) => {
  const signInButton = By.xpath("//button[normalize-space()='Sign in with Google']");
  await driver.wait(until.elementLocated(signInButton), STEP_MS);
  await driver.findElement(By.xpath("//a[normalize-space()='Use a different server…']")).click();
  const server = await driver.wait(until.elementLocated(By.css('label.field input')), STEP_MS);
  // The field takes the keys with the address selected, so what is typed replaces it. First a
  // server that refuses: its long address wraps inside the error box, within the card.
  const refusing = `http://127.0.0.1:9/${'long-folder-name-'.repeat(8)}`;
  await driver.actions().sendKeys(refusing).perform();
  await driver.wait(async () => (await server.getAttribute('value')) === refusing, STEP_MS);
  await driver.findElement(signInButton).click();
  const box = await driver.wait(until.elementLocated(By.css('.card.login .error-box')), STEP_MS);
  await driver.wait(until.elementTextContains(box, `error sending request for url (${refusing}/api/auth/device/start)`), STEP_MS);
  const overflow = await driver.executeScript(() => {
    const b = document.querySelector('.card.login .error-box')!;
    const card = document.querySelector('.card.login')!.getBoundingClientRect();
    return { box: b.scrollWidth - b.clientWidth, card: b.getBoundingClientRect().right - card.right };
  });
  expect(overflow).toEqual({ box: 0, card: expect.any(Number) });
  expect((overflow as { card: number }).card).toBeLessThanOrEqual(0);
  await windowShot('window-signin-refused');
  // Then the stand-in platform, typed over the whole address.
  await server.click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(fake.url).perform();
  await driver.wait(async () => (await server.getAttribute('value')) === fake.url, STEP_MS);
  await driver.findElement(signInButton).click();
  // The page asks the platform every two seconds; the fake approves on the first ask.
  await driver.wait(until.elementLocated(By.css('.app-shell[data-root="shell"]')), STEP_MS);
  // The frame loads the canvas as a chunk of its own: read the text once it is there.
  const bodyText = (): Promise<string> => driver.executeScript('return document.body.innerText');
  await driver.wait(async () => !/^\s*(Loading the canvas…)?\s*$/.test(await bodyText()), STEP_MS);
  const text = await bodyText();
  expect(text).not.toContain('Sign in with Google');
  // The verification page was handed to the desktop, and the token was checked against /api/me.
  expect(real.opened()).toEqual([`${fake.url}/device?code=FAKE-CODE`]);
  const paths = (await fake.requests()).map((r) => `${r.method} ${r.path}`);
  expect(paths).toContain('POST /api/auth/device/start');
  expect(paths).toContain('GET /api/me');
  await windowShot('window-signed-in');
});
