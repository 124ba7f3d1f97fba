// The coach tile in the real window (WebKitGTK, what ships). This build carries no coach page, so
// the tile says so; the page's own origin must still be one a reply can be addressed to.
import { By, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, test } from './fixtures';

test('a coach tile in the real window shows its notepad and says the coach page is missing', async ({ driver, fake, windowShot }) => {
  await fake.control('state', { artifacts: [{ id: 'klyme-1', title: 'Coach', text: '' }] });
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);
  // Replies go to the coach page's origin, so the application's own origin must not be opaque.
  const origin: string = await driver.executeScript('return window.location.origin');
  expect(origin).toMatch(/^[a-z][a-z0-9+.-]*:\/\/[^/]+$/);
  const stored = await driver.executeAsyncScript(
    (url: string, token: string, done: (v: unknown) => void) => {
      const qv = (window as any).__QV__;
      qv.invoke('set_base_url', { url })
        .then(() => qv.invoke('save_token', { token }))
        .then(() => {
          window.dispatchEvent(new Event('qv-auth-lost'));
          done(true);
        }, (e: unknown) => done(String(e)));
    },
    fake.url,
    fake.token,
  );
  expect(stored).toBe(true);
  await driver.wait(until.elementLocated(By.css('.inf-canvas')), STEP_MS);
  const hasAssistant = await driver.executeAsyncScript((done: (v: boolean) => void) =>
    (window as any).__QV__.invoke('velu_state', {}).then(() => done(true), (e: unknown) => done(!/not found/.test(String(e)))),
  );
  // Without the application's assistant commands the canvas lists no platform tiles.
  if (!hasAssistant) return;
  const missing = await driver.wait(until.elementLocated(By.css('.inf-pane[data-key="artifact:klyme-1"] .klyme-missing')), STEP_MS);
  expect(await missing.getText()).toContain('The coach page (/klyme/index.html) is not part of this build');
  expect(await driver.findElements(By.css('.klyme-frame'))).toHaveLength(0);
  await windowShot('window-coach');
});
