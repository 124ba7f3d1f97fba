// Fixtures for checks in the real window (see e2e/README.md, "Real-window checks"): per test, a
// fake platform and the built application started by WebKitWebDriver under Xvfb, its main
// window driven through selenium-webdriver.
import { test as base, expect } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { WebDriver } from 'selenium-webdriver';
import { e2eOut, startFakePlatform, STEP_MS, type FakePlatform } from '../support/processes';
import { startRealWindow, type RealWindow } from '../support/window';

export { expect };

export const test = base.extend<{
  fake: FakePlatform;
  real: RealWindow;
  driver: WebDriver;
  /** Saves the window's screenshot under <build>/e2e/screenshots/<name>.png. */
  windowShot: (name: string) => Promise<string>;
}>({
  fake: async ({}, use) => {
    const fake = await startFakePlatform();
    await use(fake);
    await fake.stop();
  },
  real: async ({}, use, testInfo) => {
    const real = await startRealWindow();
    await use(real);
    if (testInfo.status !== testInfo.expectedStatus) {
      await testInfo.attach('window screenshot', { body: Buffer.from(await real.driver.takeScreenshot(), 'base64'), contentType: 'image/png' }).catch(() => {});
      await testInfo.attach('application and driver output', { body: real.output().slice(-20000), contentType: 'text/plain' });
    }
    await real.stop();
  },
  driver: async ({ real }, use) => {
    await real.driver.manage().setTimeouts({ implicit: 0, script: STEP_MS });
    await use(real.driver);
  },
  windowShot: async ({ driver }, use) =>
    use(async (name) => {
      const dir = join(e2eOut, 'screenshots');
      mkdirSync(dir, { recursive: true });
      const path = join(dir, `${name}.png`);
      writeFileSync(path, Buffer.from(await driver.takeScreenshot(), 'base64'));
      return path;
    }),
});
