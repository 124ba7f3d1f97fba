// The rule of every page poll that asks the back end: the next call starts a whole period after
// the last one answered (or failed), never while one is still waiting. A platform that stalls
// then holds one call per poll, instead of a new one every period until the back end's command
// workers are all waiting on it.

export interface PollClock {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// The page's own timers, looked up at each call (so test clocks that replace them count).
const pageClock: PollClock = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export type StopPoll = () => void;

export interface PollOptions {
  // The first call at once (the default), or a period after the poll starts.
  immediate?: boolean;
  clock?: PollClock;
}

// Runs `step` and again `every` ms after each call has settled; `every` may be a function read
// before each wait. `step` returns what it waits on (a promise, or nothing when it is done at
// once) and gets the stop function, so a poll can end itself. Stopping starts no later call,
// also after one that is still waiting.
export function startPoll(
  step: (stop: StopPoll) => unknown,
  every: number | (() => number),
  { immediate = true, clock = pageClock }: PollOptions = {},
): StopPoll {
  let stopped = false;
  let timer: unknown = null;
  const stop = () => {
    stopped = true;
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
  };
  const wait = () => {
    if (!stopped) timer = clock.setTimeout(run, typeof every === 'function' ? every() : every);
  };
  const run = () => {
    timer = null;
    if (stopped) return;
    let pending: unknown;
    try {
      pending = step(stop);
    } catch {
      pending = undefined;
    }
    Promise.resolve(pending).then(wait, wait);
  };
  if (immediate) run();
  else wait();
  return stop;
}
