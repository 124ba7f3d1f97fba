// Browser tests of the pages: Debian's Chromium drives the built application's pages through its
// loopback test bridge, against the fake platform (see e2e/fixtures.ts and e2e/README.md).
// Playwright's own browsers are never downloaded: the executable is Debian's.
import { defineConfig } from '@playwright/test';
import { join } from 'node:path';
import { e2eOut } from './e2e/support/processes';

export default defineConfig({
  testDir: 'e2e',
  testMatch: '**/*.spec.ts',
  outputDir: join(e2eOut, 'results'),
  // Each action and expectation gives up after 20 s and says what it was waiting for; the test's
  // own limit only bounds the sum of steps that each made progress, which on a busy machine can be
  // several times what it is on a quiet one.
  timeout: 90_000,
  expect: { timeout: 20_000 },
  fullyParallel: false,
  forbidOnly: !!process.env.CI,
  retries: 0,
  workers: Number(process.env.QV_E2E_WORKERS ?? 3),
  reporter: [['list'], ['./e2e/support/slow-steps.ts'], ['html', { outputFolder: join(e2eOut, 'report'), open: 'never' }]],
  projects: [
    // The pages in Chromium through the test bridge.
    { name: 'chromium', testIgnore: '**/window/**' },
    // The real window (WebKitGTK) through WebKitWebDriver; needs a display (xvfb-run).
    { name: 'window', testMatch: 'window/**/*.spec.ts' },
  ],
  use: {
    browserName: 'chromium',
    headless: true,
    actionTimeout: 20_000,
    trace: 'retain-on-failure',
    screenshot: 'only-on-failure',
    launchOptions: {
      executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    },
  },
});
