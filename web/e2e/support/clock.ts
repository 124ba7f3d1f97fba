// Playwright's page clock, held still. An installed clock goes on following real time until it is
// paused, so any check whose margin is smaller than the real time a loaded machine can spend
// between two steps races. Pause it where the test's timing starts to matter; from there on only
// runFor, fastForward and pauseAt move it, and every check on time is exact.
import type { Page } from '@playwright/test';

// Playwright pauses only at a time still ahead of the page's clock, which moves on while the call
// travels. A minute (the test timeout) is more than any call can take; the jump fires each timer
// due by then once, so pause before starting what the test times, never in the middle of it.
export const PAUSE_AHEAD_MS = 60_000;

// Pauses a loaded page's clock (and that of every page in its context) a minute ahead of where it
// is; returns the page time it stands at.
export async function pauseClock(page: Page): Promise<number> {
  const at = (await page.evaluate(() => Date.now())) + PAUSE_AHEAD_MS;
  await page.clock.pauseAt(at);
  return at;
}

// Installs the clock on a page not loaded yet, held still from its first script on: no timer of
// the page runs until the test runs the clock.
export async function installPaused(page: Page): Promise<number> {
  const time = Date.now();
  await page.clock.install({ time });
  await page.clock.pauseAt(time + PAUSE_AHEAD_MS);
  return time + PAUSE_AHEAD_MS;
}

// Resolves once every task the page has already queued has run. React runs the effects of a
// render from such a task, so a timer one of them sets exists once this returns.
export async function queuedTasksRun(page: Page): Promise<void> {
  await page.evaluate(
    () =>
      new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(0);
      }),
  );
}
