// A stand-in for the window layer's page bridge (window.__QV__) in component tests: commands
// answer from a table (a value, or a function of the arguments; a thrown Error rejects with its
// text, as the back end's errors do), every call is recorded, and events can be sent to the page.
import type { EventMessage, PageBridge } from '../src/ipc';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeBridge extends PageBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Map<string, Answer>;
  /** Delivers an event to the page's listeners. */
  send(event: string, payload?: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
}

export function installBridge(answers: Record<string, Answer> = {}, label = 'main'): FakeBridge {
  const listeners = new Map<string, Set<(e: EventMessage) => void>>();
  const b: FakeBridge = {
    label,
    calls: [],
    answers: new Map(Object.entries(answers)),
    async invoke(cmd, args = {}) {
      b.calls.push({ cmd, args });
      if (!b.answers.has(cmd)) throw `Command ${cmd} not found`;
      const a = b.answers.get(cmd);
      try {
        return await (typeof a === 'function' ? (a as (x: Record<string, unknown>) => unknown)(args) : a);
      } catch (e) {
        throw e instanceof Error ? e.message : e;
      }
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => listeners.get(event)?.delete(cb);
    },
    emit(event, payload) {
      b.send(event, payload);
    },
    send(event, payload) {
      for (const cb of listeners.get(event) ?? []) cb({ event, payload });
    },
    callsOf: (cmd) => b.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
  (window as { __QV__?: PageBridge }).__QV__ = b;
  return b;
}
