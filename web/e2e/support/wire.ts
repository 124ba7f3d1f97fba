// Watches and answers a page's commands on the test bridge's wire (the /ipc WebSocket): every
// command the page sends is recorded, and a command given an answer here never reaches the
// application. Used for commands whose effect a test must not let happen (restarting the
// application) and to see what a page asked for.
import type { Page } from '@playwright/test';

export interface WireCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface Wire {
  calls: WireCall[];
  callsOf(cmd: string): Record<string, unknown>[];
  answer(cmd: string, reply: (args: Record<string, unknown>) => { value?: unknown; error?: string }): void;
}

// Install before the page loads.
export async function watchWire(page: Page): Promise<Wire> {
  const answers = new Map<string, (args: Record<string, unknown>) => { value?: unknown; error?: string }>();
  const wire: Wire = {
    calls: [],
    callsOf: (cmd) => wire.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    answer: (cmd, reply) => void answers.set(cmd, reply),
  };
  await page.routeWebSocket(/\/ipc\?/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => {
      let m: { id?: number; cmd?: string; args?: Record<string, unknown> } | null = null;
      try {
        m = JSON.parse(String(message));
      } catch {
        m = null;
      }
      if (m && typeof m.cmd === 'string') {
        wire.calls.push({ cmd: m.cmd, args: m.args ?? {} });
        const reply = answers.get(m.cmd);
        if (reply) {
          const r = reply(m.args ?? {});
          ws.send(JSON.stringify(r.error !== undefined ? { id: m.id, ok: false, error: r.error } : { id: m.id, ok: true, value: r.value ?? null }));
          return;
        }
      }
      server.send(message);
    });
    server.onMessage((message) => ws.send(message));
  });
  return wire;
}
