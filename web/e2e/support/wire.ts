// Watches and answers a page's commands on the test bridge's wire (the /ipc WebSocket): every
// command the page sends is recorded, and a command given an answer here never reaches the
// application. Used for commands whose effect a test must not let happen (restarting the
// application) and to see what a page asked for.
import type { Page } from '@playwright/test';

export interface WireCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type Reply = (args: Record<string, unknown>) => WireAnswer | Promise<WireAnswer>;

export interface WireAnswer {
  value?: unknown;
  error?: string;
}

export interface Wire {
  calls: WireCall[];
  // Every message handed to the page, in order.
  received: string[];
  callsOf(cmd: string): Record<string, unknown>[];
  answer(cmd: string, reply: Reply): void;
  // Hands the page an event as if the application had sent it (after the page connected).
  push(event: string, payload: unknown): void;
  // Keeps the application's answer to the next call of cmd from the page until released, so a
  // test decides when a late answer arrives instead of racing a delay against the page.
  hold(cmd: string): Held;
  // Reloads the page and starts the record afresh: what the page sent before, and anything its
  // old connection still sends, is left out, so counts speak of the new load only.
  reload(page: Page): Promise<void>;
}

export interface Held {
  // The application has answered (the answer waits here).
  answered(): boolean;
  // The answer as it came, once it is in.
  answer(): string | undefined;
  // Hands the answer to the page (at once if it is in, else when it comes).
  release(): void;
}

interface Holding {
  cmd: string;
  // The call's id, and how its connection hands messages to the page.
  id?: number;
  deliver?: (message: string) => void;
  answer?: string;
  released: boolean;
}

// Install before the page loads.
export async function watchWire(page: Page): Promise<Wire> {
  const answers = new Map<string, Reply>();
  const wire: Wire = {
    calls: [],
    received: [],
    callsOf: (cmd) => wire.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    answer: (cmd, reply) => void answers.set(cmd, reply),
    push: (event, payload) => {
      for (const send of senders) send(JSON.stringify({ event, payload }));
    },
    reload: async (p) => {
      floor = connections;
      wire.calls.length = 0;
      wire.received.length = 0;
      await p.reload();
    },
    hold: (cmd) => {
      const h: Holding = { cmd, released: false };
      holdings.push(h);
      return {
        answered: () => h.answer !== undefined,
        answer: () => h.answer,
        release: () => {
          h.released = true;
          if (h.answer !== undefined) h.deliver?.(h.answer);
        },
      };
    },
  };
  const holdings: Holding[] = [];
  const senders: ((message: string) => void)[] = [];
  // Connections opened so far; those numbered below floor belong to an earlier load.
  let connections = 0;
  let floor = 0;
  await page.routeWebSocket(/\/ipc\?/, (ws) => {
    const server = ws.connectToServer();
    const index = connections++;
    const recorded = () => index >= floor;
    const toPage = (message: string | Buffer) => {
      if (recorded()) wire.received.push(String(message));
      ws.send(message);
    };
    senders.push(toPage);
    ws.onMessage((message) => {
      let m: { id?: number; cmd?: string; args?: Record<string, unknown> } | null = null;
      try {
        m = JSON.parse(String(message));
      } catch {
        m = null;
      }
      if (m && typeof m.cmd === 'string') {
        if (recorded()) wire.calls.push({ cmd: m.cmd, args: m.args ?? {} });
        const waiting = holdings.find((h) => h.cmd === m!.cmd && h.id === undefined);
        if (waiting && recorded() && typeof m.id === 'number') {
          waiting.id = m.id;
          waiting.deliver = toPage;
        }
        const reply = answers.get(m.cmd);
        if (reply) {
          const id = m.id;
          Promise.resolve()
            .then(() => reply(m!.args ?? {}))
            .then(
              (r) => toPage(JSON.stringify(r.error !== undefined ? { id, ok: false, error: r.error } : { id, ok: true, value: r.value ?? null })),
              (e) => toPage(JSON.stringify({ id, ok: false, error: String(e) })),
            )
            .catch(() => {});
          return;
        }
      }
      server.send(message);
    });
    server.onMessage((message) => {
      let id: unknown;
      try {
        id = JSON.parse(String(message))?.id;
      } catch {
        id = undefined;
      }
      const held = typeof id === 'number' ? holdings.find((h) => h.id === id && h.deliver === toPage && h.answer === undefined) : undefined;
      if (held && !held.released) held.answer = String(message);
      else toPage(message);
    });
  });
  return wire;
}
