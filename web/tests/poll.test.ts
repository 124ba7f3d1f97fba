import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startPoll, type StopPoll } from '../src/poll';

// One call of a scripted poll: it answers (or fails) this many ms after it started; `stop` ends
// the poll from inside the call.
interface Answer {
  after: number;
  fails?: boolean;
  throws?: boolean;
  stop?: boolean;
}

interface Case {
  name: string;
  every: number | ((n: number) => number);
  immediate?: boolean;
  answers: Answer[]; // the last one repeats
  stopAt?: number; // ms after the start
  until: number;
  starts: number[]; // when each call started
}

const cases: Case[] = [
  { name: 'answers at once: one call a period', every: 3000, answers: [{ after: 0 }], until: 9500, starts: [0, 3000, 6000, 9000] },
  {
    name: 'a call that waits holds the next one back until a period after it answered',
    every: 3000,
    answers: [{ after: 10_000 }, { after: 0 }],
    until: 16_500,
    starts: [0, 13_000, 16_000],
  },
  { name: 'a failed call is followed like an answered one', every: 3000, answers: [{ after: 1000, fails: true }], until: 8500, starts: [0, 4000, 8000] },
  { name: 'a call that throws at once is followed too', every: 2000, answers: [{ after: 0, throws: true }], until: 4500, starts: [0, 2000, 4000] },
  { name: 'the first call may wait a period', every: 2500, immediate: false, answers: [{ after: 0 }], until: 5500, starts: [2500, 5000] },
  {
    name: 'stopping while a call waits starts no other',
    every: 1000,
    answers: [{ after: 0 }, { after: 5000 }],
    stopAt: 2000,
    until: 20_000,
    starts: [0, 1000],
  },
  { name: 'a call may end its own poll', every: 1000, answers: [{ after: 0 }, { after: 500, stop: true }], until: 10_000, starts: [0, 1000] },
  { name: 'the period may change between calls', every: (n) => (n < 2 ? 500 : 4000), answers: [{ after: 0 }], until: 9000, starts: [0, 500, 4500, 8500] },
];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('startPoll', () => {
  it.each(cases)('$name', async (c) => {
    const started: number[] = [];
    const t0 = Date.now();
    let stop: StopPoll = () => {};
    const step = (stopSelf: StopPoll) => {
      const n = started.length;
      started.push(Date.now() - t0);
      const a = c.answers[Math.min(n, c.answers.length - 1)];
      if (a.throws) throw new Error('at once');
      const settle = (resolve: () => void, reject: (e: Error) => void) => {
        if (a.stop) stopSelf();
        if (a.fails) reject(new Error('failed'));
        else resolve();
      };
      return new Promise<void>((resolve, reject) =>
        a.after ? setTimeout(() => settle(resolve, reject), a.after) : settle(resolve, reject),
      );
    };
    const every = typeof c.every === 'function' ? () => (c.every as (n: number) => number)(started.length) : c.every;
    stop = startPoll(step, every, { immediate: c.immediate });
    if (c.stopAt !== undefined) {
      await vi.advanceTimersByTimeAsync(c.stopAt);
      stop();
      await vi.advanceTimersByTimeAsync(c.until - c.stopAt);
    } else {
      await vi.advanceTimersByTimeAsync(c.until);
    }
    expect(started).toEqual(c.starts);
    stop();
  });

  it('never has two calls waiting at once, however slow the answers', async () => {
    let waiting = 0;
    let most = 0;
    const stop = startPoll(() => {
      waiting++;
      most = Math.max(most, waiting);
      return new Promise<void>((resolve) => setTimeout(() => (waiting--, resolve()), 7000));
    }, 3000);
    await vi.advanceTimersByTimeAsync(60_000);
    stop();
    expect(most).toBe(1);
  });
});
