// Benchmarks that need the built application and the fake platform run through the browser
// tests' fixtures (Debian's Chromium, the test bridge), but never as part of the tests:
//   npx playwright test -c bench/playwright.config.ts
import { defineConfig } from '@playwright/test';
import base from '../playwright.config';

export default defineConfig({
  ...base,
  testDir: '.',
  testMatch: '**/*.bench.ts',
  timeout: 900_000,
  workers: 1,
  reporter: [['list']],
  // No trace: recording one (the browser tests keep it on failure, so it records every test)
  // copies every changed frame out of the compositor and encodes it, about 9 ms of the display
  // compositor's time per frame of a scrolled list. What changes on every frame pays it, a
  // still reference never does, and the application's window never records.
  use: { ...base.use, trace: 'off' },
  projects: [{ name: 'chromium' }],
});
