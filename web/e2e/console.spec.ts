// A local console on the canvas: the platform asks this machine for a session through the
// heartbeat, the terminal host starts a shell, and its tile streams output and takes input.
import type { Page } from '@playwright/test';
import { standInAgent } from './support/agent';
import { expect, test } from './fixtures';

// Sessions start only where the agent's program answers (see support/agent.ts).
standInAgent(test);

// What the tile's terminal holds, line by line, trimmed.
const screenText = (page: Page, key: string) =>
  page.locator(`[data-key="${key}"] .console-term`).evaluate((el) => {
    const term = (el as any).qvTerminal;
    if (!term) return '';
    const buf = term.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? '');
    return lines.join('\n');
  });

test('a local console streams output, takes input and shows its scrollback again on reattach', async ({ page, openWindow, invoke, signIn, fake, shot }) => {
  // The bridge's heartbeat runs slowly until a token is stored.
  test.setTimeout(120_000);
  const main = await openWindow('main', '', { page });
  await signIn(main);
  const info = (await invoke(main, 'local_info')) as { clientId: string; project: string };
  await fake.route({
    method: 'POST',
    path: '/api/clients/heartbeat',
    status: 200,
    body: { requests: [{ id: 'spawn-1', kind: 'spawn', sid: 'e2e-shell', name: 'Shell' }] },
  });
  await fake.setState({ tiles: [{ project: info.project, sid: 'e2e-shell', name: 'Shell', clientId: info.clientId }] });
  await main.reload();
  const key = `${info.project}:e2e-shell`;
  const pane = main.locator(`[data-key="${key}"]`);
  await expect(pane.locator('.console-term .xterm')).toBeVisible();

  // Once the host runs the shell, a command typed into the tile runs and its output is drawn.
  await expect
    .poll(async () => (await invoke(main, 'console_is_open', { project: info.project, session: 'e2e-shell' })) === true, { timeout: 60_000 })
    .toBe(true);
  // Attach again now that it runs (the first attach may have come before the host started it).
  await main.reload();
  await pane.locator('.console-term').click();
  // The bridge types the agent's start line into the shell first; once the stand-in has ended and
  // the shell's prompt is back, the keyboard is ours.
  await expect.poll(() => screenText(main, key), { timeout: 30_000 }).toMatch(/_DONE_\d__\n[^\n]*[#$]\s*$/);
  await main.keyboard.type('echo qv-$((6*7))-ok\n');
  await expect.poll(() => screenText(main, key), { timeout: 30_000 }).toContain('qv-42-ok');
  await shot(main, 'console-local-shell');

  // Reattaching after a reload replays the scrollback.
  await main.reload();
  await expect.poll(() => screenText(main, key), { timeout: 20_000 }).toContain('qv-42-ok');
});
