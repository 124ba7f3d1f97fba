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
  projects: [{ name: 'chromium' }],
});
