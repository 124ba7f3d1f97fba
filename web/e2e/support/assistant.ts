// Until the application's own assistant commands stand, a canvas spec can have the page's velu_*
// calls answered on the wire by the fake platform's assistant routes, the same requests the back
// end will send. Once the application answers velu_state itself, nothing is stood in for.
import type { Page } from '@playwright/test';
import type { Fake } from '../fixtures';
import type { Wire, WireAnswer } from './wire';

const ROUTES: Record<string, { method: 'GET' | 'POST'; path: string }> = {
  velu_start: { method: 'POST', path: '/api/velu/start' },
  velu_state: { method: 'GET', path: '/api/velu/state' },
  velu_say: { method: 'POST', path: '/api/velu/say' },
  velu_stage: { method: 'POST', path: '/api/velu/stage' },
  velu_focus: { method: 'POST', path: '/api/velu/focus' },
  velu_view: { method: 'POST', path: '/api/velu/view' },
  velu_artifact_close: { method: 'POST', path: '/api/velu/artifact/close' },
  velu_tiles: { method: 'POST', path: '/api/velu/tiles' },
  local_close: { method: 'POST', path: '/api/velu/local/close' },
};

export async function backEndHasAssistant(page: Page): Promise<boolean> {
  return page
    .evaluate(() => (window as any).__QV__.invoke('velu_state', {}))
    .then(
      () => true,
      (e: unknown) => !/Command velu_state not found/.test(String(e)),
    );
}

export function standInForAssistant(wire: Wire, fake: Fake): void {
  for (const [cmd, route] of Object.entries(ROUTES)) {
    wire.answer(cmd, async (args): Promise<WireAnswer> => {
      const r = await fetch(fake.url + route.path, {
        method: route.method,
        headers: { authorization: `Bearer ${fake.token}`, 'content-type': 'application/json' },
        body: route.method === 'POST' ? JSON.stringify(args) : undefined,
      });
      const text = await r.text();
      if (!r.ok) {
        let msg = text;
        try {
          msg = JSON.parse(text).error ?? text;
        } catch {
          /* the whole body */
        }
        return { error: `HTTP ${r.status}: ${msg}` };
      }
      return { value: route.method === 'GET' ? JSON.parse(text) : null };
    });
  }
  wire.answer('browser_close_all', () => ({ value: null }));
}
