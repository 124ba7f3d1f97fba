// Vitest set-up for every page test: components rendered with @testing-library/react are
// unmounted after each test (only where the test runs with a DOM).
import { afterEach } from 'vitest';

afterEach(async () => {
  if (typeof document === 'undefined') return;
  const { cleanup } = await import('@testing-library/react');
  cleanup();
});
