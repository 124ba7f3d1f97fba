// One page-wide queue for the calls that change the assistant's state: each call starts when the
// one before it has ended, or after ten seconds of waiting for it, so one hanging call cannot hold
// the canvas; a failure does not stop the queue.

export const QUEUE_WAIT_MS = 10000;

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
};

export class CallQueue {
  private tail: Promise<void> = Promise.resolve();

  constructor(private readonly waitMs = QUEUE_WAIT_MS, private readonly timers: Timers = realTimers) {}

  run<T>(call: () => Promise<T>): Promise<T> {
    const before = this.tail;
    const turn = new Promise<void>((resolve) => {
      const id = this.timers.setTimeout(resolve, this.waitMs);
      before.then(() => {
        this.timers.clearTimeout(id);
        resolve();
      });
    });
    const result = turn.then(call);
    this.tail = result.then(
      () => undefined,
      () => undefined,
    );
    return result;
  }
}
