// Vitest set-up for every page test: components rendered with @testing-library/react are
// unmounted after each test (only where the test runs with a DOM), and every test runs signed in
// to one account, as the pages do once the main window knows who is signed in (storage.ts).
import { afterEach, beforeEach } from 'vitest';
import { ACCOUNT_KEY, MOVED_KEY } from '../src/storage';
import { TEST_ACCOUNT } from './helpers';

beforeEach(() => {
  try {
    globalThis.localStorage?.setItem(ACCOUNT_KEY, TEST_ACCOUNT);
    globalThis.localStorage?.setItem(MOVED_KEY, '1');
  } catch {
    /* no storage in this environment */
  }
});

afterEach(async () => {
  if (typeof document === 'undefined') return;
  const { cleanup } = await import('@testing-library/react');
  cleanup();
});
