// The signed-in canvas in the real window (WebKitGTK, what ships), against the fake platform.
import { By, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, test } from './fixtures';

test('the signed-in canvas shows the platform tiles and stages one on a double click', async ({ driver, fake, windowShot }) => {
  await fake.control('state', {
    velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true },
    artifacts: [{ id: 'note-1', title: 'Plan', text: '# Plan\n\nStep **one**, then <b>not markup</b>' }],
    tiles: [{ project: 'alpha', sid: 's1', name: 'Builder', task: 'make the thing' }],
  });
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);
  // Point the application at the fake platform, store its token, and let the page read its state again.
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
  // The window has drawn the canvas before its picture is taken.
  const painted = () => driver.executeAsyncScript((done: (v: boolean) => void) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
  if (!hasAssistant) {
    // Until the application has its assistant commands the signed-in canvas is the empty one.
    const empty = await driver.wait(until.elementLocated(By.css('.inf-empty')), STEP_MS);
    await driver.wait(async () => (await empty.getText()) === 'No agents yet — tell Velu what to build.', STEP_MS);
    await painted();
    await windowShot('window-canvas');
    return;
  }
  await driver.wait(until.elementLocated(By.css('.inf-pane[data-key="artifact:note-1"] .md h1')), STEP_MS);
  const text: string = await driver.findElement(By.css('.inf-panes')).getText();
  for (const want of ['Plan', 'Builder', 'Comms', '<b>not markup</b>']) expect(text).toContain(want);
  await driver.actions().doubleClick(await driver.findElement(By.css('.inf-pane[data-key="alpha:s1"] .pane-body'))).perform();
  await driver.wait(async () => (await driver.findElement(By.css('.inf-pane[data-key="alpha:s1"]')).getAttribute('class') ?? '').includes('staged'), STEP_MS);
  await driver.wait(async () => (await fake.control('state')).stage === 'alpha:s1', STEP_MS);
  await painted();
  await windowShot('window-canvas');
});
