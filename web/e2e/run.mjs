#!/usr/bin/env node
// Browser end-to-end tests: the built application serves its embedded pages and commands over the
// loopback test bridge, the standalone fake platform stands in for the platform, and Debian's
// Chromium (driven by playwright-core) plays the windows. Run through scripts/isolated.sh, so the
// application's settings and token live in a throw-away home and keyring.
//   node e2e/run.mjs <build dir>
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const build = resolve(process.argv[2] ?? join(import.meta.dirname, '..', '..', 'build'));
const exe = join(build, 'quorvane');
const fakeExe = join(build, 'tests', 'fakeplatform_server');
const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
const PLATFORM_TOKEN = 'e2e-token-' + Math.random().toString(16).slice(2);
const STEP_MS = 20000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];

function start(cmd, args, env) {
  const p = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  p.output = '';
  p.stdout.on('data', (d) => (p.output += d));
  p.stderr.on('data', (d) => (p.output += d));
  children.push(p);
  return p;
}

async function waitFor(what, fn, ms = STEP_MS) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
}

async function startFakePlatform() {
  const p = start(fakeExe, ['--port', '0', '--token', PLATFORM_TOKEN]);
  const port = await waitFor('the fake platform', () => {
    if (p.exitCode !== null) throw new Error(`fake platform exited: ${p.output}`);
    const line = p.output.split('\n').find((l) => l.startsWith('{'));
    return line ? JSON.parse(line).port : null;
  });
  const url = `http://127.0.0.1:${port}`;
  const control = async (path, body) => {
    const r = await fetch(url + path, { method: body === undefined ? 'GET' : 'POST', body: body === undefined ? undefined : JSON.stringify(body), headers: { 'content-type': 'application/json' } });
    if (!r.ok) throw new Error(`fake platform ${path}: HTTP ${r.status} ${await r.text()}`);
    return r.json();
  };
  return { url, route: (spec) => control('/__fake/route', spec), requests: () => control('/__fake/requests'), reset: () => control('/__fake/reset', {}) };
}

async function startApp(dir) {
  const file = join(dir, 'bridge.json');
  const p = start(exe, [], { QUORVANE_TEST_BRIDGE: file, QUORVANE_HEADLESS: '1' });
  const info = await waitFor('the test bridge', () => {
    if (p.exitCode !== null) throw new Error(`quorvane exited with ${p.exitCode}: ${p.output}`);
    if (!existsSync(file)) return null;
    const text = readFileSync(file, 'utf8');
    return text.trim() ? JSON.parse(text) : null;
  });
  return { proc: p, base: `http://127.0.0.1:${info.port}`, token: info.token };
}

// --- the cases ---------------------------------------------------------------------------------

function pageUrl(app, label, query = '') {
  return `${app.base}/index.html?${query}${query ? '&' : ''}token=${app.token}&label=${label}`;
}

async function openWindow(ctx, app, label, query) {
  const page = await ctx.newPage();
  page.on('pageerror', (e) => console.log(`  [${label}] page error: ${e.message}`));
  await page.goto(pageUrl(app, label, query));
  await page.waitForSelector('#root[data-root]', { timeout: STEP_MS });
  return page;
}

const invokeIn = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__QV__.invoke(c, a), [cmd, args]);

async function signedOutView(page) {
  await page.getByRole('button', { name: 'Sign in with Google' }).waitFor({ timeout: STEP_MS });
}

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test('root selection', async ({ ctx, app }) => {
  const want = [
    ['main', '', 'main'],
    ['float-hud', 'float=hud', 'float'],
    ['float-chat', 'float=chat', 'float'],
    ['main', 'float=menu', 'main'],
    ['screen-3', 'screen=3', 'screen'],
    ['main', 'screen=12', 'main'],
  ];
  for (const [label, query, root] of want) {
    const page = await openWindow(ctx, app, label, query);
    const got = await page.getAttribute('#root', 'data-root');
    if (got !== root) throw new Error(`${query || 'no query'}: root ${got}, expected ${root}`);
    if (root === 'float') {
      const kind = query.split('=')[1];
      const classes = await page.evaluate(() => document.documentElement.className);
      if (!classes.includes('float-window') || !classes.includes(`float-${kind}`)) throw new Error(`float classes: ${classes}`);
    }
    if (root === 'screen') {
      const n = await page.textContent('.scr-number', { timeout: STEP_MS });
      if (n !== '3') throw new Error(`screen number shown: ${n}`);
    }
    if (root === 'main' && query === '') {
      // The main root asked the back end for its state through the bridge and shows the sign-in view.
      await signedOutView(page);
      const label = await page.evaluate(() => window.__QV__.label);
      if (label !== 'main') throw new Error(`bridge label ${label}`);
    }
    await page.close();
  }
});

test('theme switching reaches every window', async ({ ctx, app }) => {
  const main = await openWindow(ctx, app, 'main', '');
  await signedOutView(main);
  if ((await main.getAttribute('html', 'data-theme')) !== 'spaceship') throw new Error('first start is not spaceship');
  const screen = await openWindow(ctx, app, 'screen-2', 'screen=2');
  await screen.waitForSelector('.scr-number');
  await sleep(300); // the surface subscribes once its view is up
  await main.evaluate(() =>
    window.__QV__.emit('canvas:screens', { tiles: {}, theme: 'sith', background: null, filled: null, at: Date.now() }));
  await waitFor('the surface to take the theme', async () => (await screen.getAttribute('html', 'data-theme')) === 'sith');
  const bg = await screen.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
  if (bg !== '#0d0709') throw new Error(`surface --bg ${bg}`);
  const float = await openWindow(ctx, app, 'float-chat', 'float=chat');
  const ft = await float.getAttribute('html', 'data-theme');
  if (ft !== 'sith') throw new Error(`a new float window shows ${ft}`);
  await main.reload();
  await signedOutView(main);
  const mt = await main.getAttribute('html', 'data-theme');
  if (mt !== 'sith') throw new Error(`main window after restart shows ${mt}`);
  for (const p of [main, screen, float]) await p.close();
});

test('lost sign-in returns to the sign-in view', async ({ ctx, app, fake }) => {
  const main = await openWindow(ctx, app, 'main', '');
  await signedOutView(main);
  await fake.route({ method: 'GET', path: '/api/me', status: 200, body: { email: 'e2e@example.test', name: 'E2E' } });
  await fake.route({ method: 'GET', path: '/api/dev-sessions', status: 200, body: { sessions: [] } });
  await fake.route({ method: 'GET', path: '/api/tasks', status: 200, body: { tasks: [] } });
  await invokeIn(main, 'set_base_url', { url: fake.url });
  await invokeIn(main, 'save_token', { token: PLATFORM_TOKEN });
  await main.reload();
  await main.getByRole('button', { name: 'Sign out' }).waitFor({ timeout: STEP_MS });
  // The platform stops accepting the account: the next poll fails with HTTP 401.
  for (const path of ['/api/me', '/api/dev-sessions', '/api/tasks']) {
    await fake.route({ method: 'GET', path, status: 401, body: { error: 'unauthorized' } });
  }
  await signedOutView(main);
  const state = await invokeIn(main, 'get_state');
  if (state.has_token !== false) throw new Error(`get_state after the loss: ${JSON.stringify(state)}`);
  await main.close();
});

test('shipped sounds, fonts and theme images load in the page', async ({ ctx, app }) => {
  const page = await openWindow(ctx, app, 'main', '');
  const problems = await page.evaluate(async () => {
    const bad = [];
    const ac = new AudioContext();
    const slots = { hover: 5, press: 5, type: 5, done: 5, wait: 5, build: 5, update: 5, 'ms-reveal': 1, 'ms-flag': 1, 'ms-boom': 1, 'ms-win': 1 };
    for (const [slot, n] of Object.entries(slots)) {
      for (const take of 'abcde'.slice(0, n)) {
        try {
          const r = await fetch(`/sfx/${slot}-${take}.mp3`);
          const clip = await ac.decodeAudioData(await r.arrayBuffer());
          if (clip.duration <= 0) bad.push(`${slot}-${take}: empty`);
        } catch (e) {
          bad.push(`${slot}-${take}: ${e}`);
        }
      }
    }
    for (const font of ['400 16px Orbitron', '900 16px Orbitron', '400 16px Rajdhani', '600 16px Rajdhani']) {
      const faces = await document.fonts.load(font);
      if (!faces.length) bad.push(`font ${font}`);
    }
    const files = ['carbon.png', 'hull-tile.png', 'input.png', 'modal.png', 'panel.png', 'panel-sunken.png',
      'corner-tl.png', 'corner-tr.png', 'corner-bl.png', 'corner-br.png', 'space.jpg'];
    for (const theme of ['spaceship', 'sith', 'solar', 'nebula', 'ion', 'viridian']) {
      for (const f of files) {
        const ok = await new Promise((res) => {
          const img = new Image();
          img.onload = () => res(img.naturalWidth > 0);
          img.onerror = () => res(false);
          img.src = `/themes/${theme}/${f}`;
        });
        if (!ok) bad.push(`/themes/${theme}/${f}`);
      }
    }
    return bad;
  });
  if (problems.length) throw new Error(problems.join('; '));
  await page.close();
});

// --- runner ------------------------------------------------------------------------------------

async function main() {
  for (const [what, p] of [['quorvane', exe], ['fakeplatform_server', fakeExe], ['chromium', CHROMIUM]]) {
    if (!existsSync(p)) throw new Error(`${what} not found at ${p}`);
  }
  const dir = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'qv-e2e-'));
  let passed = 0;
  let failed = 0;
  let ctx;
  try {
    const fake = await startFakePlatform();
    const app = await startApp(dir);
    ctx = await chromium.launchPersistentContext(join(dir, 'profile'), {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    for (const c of cases) {
      const t0 = Date.now();
      try {
        await c.fn({ ctx, app, fake });
        passed++;
        console.log(`ok   ${c.name} (${Date.now() - t0} ms)`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${c.name}: ${e.message}`);
      }
    }
    if (failed) console.log('--- application output ---\n' + app.proc.output.slice(-4000));
  } finally {
    await ctx?.close().catch(() => {});
    for (const p of children) if (p.exitCode === null) p.kill('SIGTERM');
    await sleep(200);
    for (const p of children) if (p.exitCode === null) p.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.log(`e2e setup failed: ${e.message}`);
  for (const p of children) if (p.exitCode === null) p.kill('SIGKILL');
  console.log('0 passed, 1 failed');
  process.exit(1);
});
