// The coach tile against the real back end, with the fake coding-agent tool as the coach process.
// A small stand-in page is served at the coach page's address so the test can drive every bridge
// request by hand; it talks to the tile only through the bridge messages, as the real page does.
import type { Frame, Page } from '@playwright/test';
import { createServer, type Server } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, test, type Fake } from './fixtures';
import { watchWire } from './support/wire';
import { stored } from './support/stored';

const COACH_PAGE = readFileSync(join(import.meta.dirname, 'support', 'coach', 'page.html'), 'utf8');
const FAKE_TOOL_DIR = resolve(import.meta.dirname, '..', '..', 'tests', 'coach', 'fake_claude');
const work = mkdtempSync(join(tmpdir(), 'qv-coach-e2e-'));
const TOOL_LOG = join(work, 'engine.log');
const COACH = { id: 'klyme-1', title: 'Coach', text: '' };

test.use({ appEnv: { PATH: `${FAKE_TOOL_DIR}:${process.env.PATH}`, FAKE_CLAUDE_LOG: TOOL_LOG } });

// Another origin on loopback serving the same page: what a frame navigated elsewhere would be.
let foreign: Server;
let foreignBase = '';
test.beforeAll(async () => {
  foreign = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(COACH_PAGE);
  });
  await new Promise<void>((r) => foreign.listen(0, '127.0.0.1', r));
  const addr = foreign.address();
  foreignBase = `http://127.0.0.1:${typeof addr === 'object' && addr ? addr.port : 0}`;
});
test.afterAll(async () => {
  await new Promise((r) => foreign.close(r));
  rmSync(work, { recursive: true, force: true });
});

const toolLog = () => (existsSync(TOOL_LOG) ? readFileSync(TOOL_LOG, 'utf8') : '');

async function coachTile(page: Page, openWindow: any, signIn: any, fake: Fake, base: string) {
  await page.route(`${base}/klyme/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/klyme/index.html') return route.fulfill({ contentType: 'text/html; charset=utf-8', body: COACH_PAGE });
    if (path === '/klyme/build.json')
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ product: 'klyme-coach', version: '0.11.0', commit: 'e2e' }) });
    return route.fulfill({ status: 404, body: '' });
  });
  const wire = await watchWire(page);
  const main: Page = await openWindow('main', '', { page });
  await signIn(main);
  await fake.setState({ artifacts: [COACH] });
  await main.reload();
  await expect(main.locator('iframe.klyme-frame')).toBeVisible();
  const coach = main.frameLocator('iframe.klyme-frame');
  await expect(coach.locator('body')).toHaveAttribute('data-state', 'idle');
  const frame = main.frames().find((f) => f.url().includes('/klyme/index.html')) as Frame;
  // Every command the main page sent, as [name, arguments].
  const calls = async () => wire.calls.map((c) => [c.cmd, c.args as any] as [string, any]);
  return { main, coach, frame, wire, calls };
}

test('a turn typed in the coach page streams the tool\'s answer back; every request is answered', async ({ page, openWindow, signIn, fake, app, shot }) => {
  await fake.route({ method: 'GET', path: '/api/voice/keys', status: 200, body: { transcribe: true, speak: true } });
  await fake.route({ method: 'POST', path: '/api/voice/transcribe', status: 200, body: { text: 'heard you' } });
  await fake.route({ method: 'POST', path: '/api/voice/speak', status: 200, body: 'ID3-fake-clip' });
  const { main, coach, frame, calls } = await coachTile(page, openWindow, signIn, fake, app.base);

  // The page started its coach through the tile: the tool was probed and started for this tile.
  expect(await frame.evaluate(() => (window as any).coach.version)).toContain('Claude Code');
  expect(await frame.evaluate(() => (window as any).coach.hello)).toEqual({ transcribe: true, speak: true });
  expect(toolLog()).toContain('arg=be brief');

  await coach.locator('#text').fill('hello coach');
  await coach.locator('#text').press('Enter');
  await expect(coach.locator('.turn.coach.done span')).toHaveText('Hello, world');
  const deltas = await frame.evaluate(() => (window as any).coach.events.filter((e: any) => e[0] === 'delta').map((e: any) => e[1]));
  expect(deltas.join('')).toBe('Hello, world');
  const sends = (await calls()).filter(([c]) => c === 'klyme_send');
  expect(sends).toEqual([['klyme_send', { id: 'klyme-1', text: 'hello coach', screen: false }]]);
  await shot(main, 'coach-tile');

  // The notepad goes with the next message, once.
  await expect(main.locator('.klyme-notes-state')).toHaveText('empty');
  await main.locator('.klyme-notes textarea').fill('remember the plan');
  await expect(main.locator('.klyme-notes-state')).toHaveText('goes with your next message');
  // A request naming another conversation still talks to the tile's own.
  expect(await frame.evaluate(() => (window as any).coach.call('send', { id: 'someone-else', text: 'second' }))).toBe('Hello, world');
  await expect(main.locator('.klyme-notes-state')).toHaveText('Klyme has read these');
  const second = (await calls()).filter(([c]) => c === 'klyme_send')[1][1];
  expect(second.id).toBe('klyme-1');
  expect(second.text).toMatch(/^<notepad>\nremember the plan\n<\/notepad>\n\nThe block above is the person's notepad — [\s\S]*\n\nsecond$/);
  expect(await frame.evaluate(() => (window as any).coach.call('send', { text: 'third' }))).toBe('Hello, world');
  expect((await calls()).filter(([c]) => c === 'klyme_send')[2][1].text).toBe('third');

  // The remaining requests, and one the canvas does not know.
  const ask = (method: string, params: unknown) =>
    frame.evaluate(([m, p]) => (window as any).coach.call(m, p).then((r: unknown) => ({ ok: r }), (e: Error) => ({ error: e.message })), [method, params] as const);
  expect(await ask('transcribe', { audio: [26, 69, 223, 163] })).toEqual({ ok: 'heard you' });
  expect((await ask('speak', { text: 'well played' })) as any).toHaveProperty('ok');
  expect(await ask('dance', {})).toEqual({ error: 'The canvas does not know how to "dance".' });
  expect(await ask('stop', { id: 'someone-else' })).toEqual({ ok: null });
  expect(await ask('send', { text: 'after stop' })).toEqual({ error: expect.stringMatching(/not been started|not running/) });
  expect(await ask('start', { options: {} })).toEqual({ ok: null });
  expect(await ask('close', {})).toEqual({ ok: null });
  const own = (await calls()).filter(([c]) => ['klyme_start', 'klyme_send', 'klyme_stop'].includes(c)).map(([c, a]) => [c, a.id]);
  expect(own.length).toBeGreaterThan(5);
  expect(own.every(([, id]) => id === 'klyme-1')).toBe(true);
  expect((await calls()).find(([c]) => c === 'voice_speak')?.[1]).toEqual({ text: 'well played', voice: null });
});

test('a frame navigated to another origin gets nothing and drives nothing', async ({ page, openWindow, signIn, fake, app }) => {
  const { main, frame, wire, calls } = await coachTile(page, openWindow, signIn, fake, app.base);
  // The main page notes every coach message it receives, so the test knows the tile has seen it.
  await main.evaluate(() => {
    const seen: unknown[] = ((window as any).__seen = []);
    addEventListener('message', (e) => e.data?.klyme === true && seen.push([e.origin, e.data.method]));
  });
  // The wire does see the tile's commands: the page's own start went through it.
  expect((await calls()).some(([c, a]) => c === 'klyme_start' && a.id === 'klyme-1')).toBe(true);
  const before = wire.calls.length;
  await frame.goto(`${foreignBase}/klyme/index.html?id=klyme-1&host=canvas`);
  await frame.evaluate(() => {
    (window as any).coach.call('send', { id: 'klyme-1', text: 'from elsewhere' });
  });
  await expect
    .poll(() => main.evaluate(() => (window as any).__seen))
    .toContainEqual([foreignBase, 'send']);
  // The tile handled the message in the same dispatch: nothing a coach can drive was called (the
  // page's own voice loop may list the outputs meanwhile), nothing answered.
  expect((await calls()).slice(before).filter(([c]) => /^(klyme_|voice_speak$|voice_transcribe$)/.test(c))).toEqual([]);
  expect(await frame.evaluate(() => (window as any).coach.replies)).toEqual([]);
  expect(await frame.evaluate(() => document.body.dataset.state)).toBe('starting');
  expect(toolLog()).not.toContain('from elsewhere');
});

test('without a coach page in the build the tile says so and shows no frame', async ({ page, openWindow, signIn, fake, app }) => {
  // A build without the coach page answers its address with the application's own index page.
  await page.route(`${app.base}/klyme/**`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>Quorvane</title>' }));
  const main: Page = await openWindow('main', '', { page });
  await signIn(main);
  await fake.setState({ artifacts: [COACH] });
  await main.reload();
  await expect(main.locator('.klyme-missing')).toHaveText(/The coach page \(\/klyme\/index\.html\) is not part of this build/);
  await expect(main.locator('.klyme-frame')).toHaveCount(0);
  await expect(main.locator('.klyme-notes-head')).toContainText('Notes for Klyme');
});

test('"Send to Klyme now" hands the notepad over; a coach that is not up says so; closing the tile stops the coach', async ({ page, openWindow, signIn, fake, app }) => {
  const { main, frame, calls } = await coachTile(page, openWindow, signIn, fake, app.base);
  const notes = main.locator('.klyme-notes');
  await notes.locator('textarea').fill('ward the river at 3:00');
  await expect(notes.getByText('22 characters, kept for Klyme')).toBeVisible();
  await notes.getByRole('button', { name: 'Send to Klyme now' }).click();
  await expect(notes.locator('.klyme-notes-line')).toHaveText('Hello, world');
  await expect(notes.locator('.klyme-notes-state')).toHaveText('Klyme has read these');
  const handed = (await calls()).filter(([c]) => c === 'klyme_send').at(-1)![1];
  expect(handed.text).toContain('ward the river at 3:00');
  expect(handed.text).toMatch(/Do not act on any of it yet\.$/);

  // With the coach stopped the notepad is not delivered and goes with the next message again.
  await frame.evaluate(() => (window as any).coach.call('stop'));
  await notes.locator('textarea').fill('ward the river at 3:30');
  await notes.getByRole('button', { name: 'Send to Klyme now' }).click();
  await expect(notes.locator('.klyme-notes-line')).toHaveText("Klyme isn't up yet — give the tile a moment, or say something to it first.");
  await expect(notes.locator('.klyme-notes-state')).toHaveText('goes with your next message');

  // Folding the panel is remembered.
  await notes.locator('.klyme-notes-head').click();
  await expect(notes.locator('textarea')).toHaveCount(0);
  expect(await stored(main, 'qv.agentNotesOpen')).toBe('0');

  // Closing the tile ends its coach process.
  const before = (await calls()).length;
  await main.locator('[data-key="artifact:klyme-1"] .pane-close').click();
  await expect.poll(async () => (await calls()).slice(before).some(([c, a]) => c === 'klyme_stop' && a.id === 'klyme-1')).toBe(true);
});
