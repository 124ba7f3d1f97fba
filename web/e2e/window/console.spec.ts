// A local console tile in the real window: a shell started through the heartbeat runs a command
// typed into the tile, and its output is drawn.
import { standInAgent } from '../support/agent';
import { By } from 'selenium-webdriver';
import { pageCall, signIn, test } from './fixtures';

// Sessions start only where the agent's program answers (see support/agent.ts).
standInAgent(test);

test('a local console tile runs a shell command and shows its output', async ({ driver, fake, windowShot }) => {
  test.setTimeout(120_000);
  await signIn(driver, fake, 'none');
  const call = pageCall(driver);
  const info = await call('local_info');
  await fake.control('route', {
    method: 'POST',
    path: '/api/clients/heartbeat',
    status: 200,
    body: { requests: [{ id: 'spawn-1', kind: 'spawn', sid: 'w-shell', name: 'Shell' }] },
  });
  await fake.control('state', { tiles: [{ project: info.project, sid: 'w-shell', name: 'Shell', clientId: info.clientId }] });
  await driver.wait(async () => (await call('console_is_open', { project: info.project, session: 'w-shell' })) === true, 60_000);
  await driver.executeScript(() => window.dispatchEvent(new Event('qv-auth-lost')));
  const key = `${info.project}:w-shell`;
  const screen = () =>
    driver.executeScript((k: string) => {
      const el = document.querySelector(`[data-key="${k}"] .console-term`) as any;
      const buf = el?.qvTerminal?.buffer.active;
      if (!buf) return '';
      const lines: string[] = [];
      for (let i = 0; i < buf.length; i++) lines.push(buf.getLine(i)?.translateToString(true) ?? '');
      return lines.join('\n');
    }, key) as Promise<string>;
  await driver.wait(async () => /_DONE_\d__\n[^\n]*[#$]\s*$/.test(await screen()), 30_000);
  await driver.findElement(By.css(`[data-key="${key}"] .xterm-helper-textarea`)).sendKeys('echo qv-$((6*7))-ok\n');
  await driver.wait(async () => (await screen()).includes('qv-42-ok'), 30_000);
  await windowShot('window-console');
});
