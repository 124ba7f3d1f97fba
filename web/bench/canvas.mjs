#!/usr/bin/env node
// Canvas benchmark: the built pages in Debian's Chromium with a stand-in for the window layer
// that answers the canvas's commands from memory.
//   1. Frame time: a canvas with 16 tiles (three of them sessions whose terminals receive output
//      all the time) while the assistant's state changes every 2 s; the p95 of the
//      requestAnimationFrame deltas, as a ratio to the same page with no tiles, measured in the
//      same run (goal: at most 1.2).
//   2. Memory: the page's JS heap after ten minutes of polling (the page's clock run forward),
//      beside the heap after one minute (goal: no more than 10 % growth).
// Run after `npm run build`:  node bench/canvas.mjs [seconds per frame measurement, default 15]
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const dist = join(import.meta.dirname, '..', 'dist');
const SECONDS = Number(process.argv[2] ?? 15);
const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg', '.woff2': 'font/woff2', '.mp3': 'audio/mpeg' };

function serve() {
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(dist, path);
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r(server)));
}

// Runs in the page before its scripts: the window layer's bridge, answering from memory.
function standIn(tileCount) {
  const kinds = ['library', 'files', 'games', 'diagnostics', 'utilities', 'onetrack', 'agents', 'system', 'audio', 'klyme', 'youtube', 'spotify'];
  const artifacts = [];
  for (let i = 0; artifacts.length < Math.max(0, tileCount - 3); i++) {
    const kind = kinds[i % kinds.length];
    artifacts.push(i % 4 === 0 ? { id: 'note-' + i, title: 'Note ' + i, text: '# Note ' + i + '\n\n- one\n- **two**\n\n| a | b |\n|---|---|\n| 1 | 2 |' } : { id: kind + '-' + i, title: kind + ' ' + i });
  }
  const tiles = tileCount ? [0, 1, 2].map((i) => ({ project: 'p' + i, sid: 's' + i, name: 'Agent ' + i, task: 'build thing ' + i, startedAt: Date.now() })) : [];
  const state = { busy: false, turn: 0, live: true, artifacts, tiles, stage: null, focus: [], view: 'grid', chat: [], clients: [], pulse: {} };
  const listeners = new Map();
  const answers = {
    get_state: () => ({ base_url: 'http://127.0.0.1', has_token: true }),
    velu_state: () => JSON.parse(JSON.stringify(state)),
    local_info: () => ({ clientId: 'bench', project: '@bench', ready: true }),
    self_info: () => ({ project: 'launcher', version: '0.4.290' }),
    get_settings: () => ({ auto_update: false }),
    list_tasks: () => ({ tasks: [] }),
    dev_sessions: () => [],
    get_stats: () => ({ machine: 'stopped' }),
    maroq_alerts: () => ({ events: [] }),
    latest_release: () => null,
    sfx_local: () => [],
    sfx_settings_get: () => ({}),
    sfx_available: () => false,
  };
  // The state changes every 2 s, as the assistant works.
  setInterval(() => {
    state.turn++;
    state.busy = !state.busy;
    state.chat = [...state.chat.slice(-20), { id: 'c' + state.turn, from: 'velu', text: 'line ' + state.turn }];
  }, 2000);
  // Three terminals receive output all the time.
  if (tileCount) {
    setInterval(() => {
      for (const t of tiles) {
        const data = 'output line ' + Math.random().toString(36).slice(2) + '\r\n';
        for (const cb of listeners.get('console-data') ?? []) cb({ event: 'console-data', payload: { project: t.project, session: t.sid, data } });
      }
    }, 16);
  }
  const api = {
    label: 'main',
    invoke: (cmd) => Promise.resolve(answers[cmd] ? answers[cmd]() : null),
    listen: (event, cb) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return Promise.resolve(() => listeners.get(event).delete(cb));
    },
    emit: () => Promise.resolve(),
  };
  Object.defineProperty(window, '__QV__', { value: api });
  localStorage.setItem('tbx-spaceship-seen', '1');
}

async function framesP95(browser, url, tileCount) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.addInitScript(standIn, tileCount);
  await page.goto(url);
  await page.waitForSelector('.inf-canvas');
  if (tileCount) await page.waitForFunction((n) => document.querySelectorAll('.inf-pane').length >= n, tileCount);
  const p95 = await page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        const deltas = [];
        let last = performance.now();
        const end = last + ms;
        const frame = (t) => {
          deltas.push(t - last);
          last = t;
          if (t < end) requestAnimationFrame(frame);
          else {
            deltas.sort((a, b) => a - b);
            resolve(deltas[Math.floor(deltas.length * 0.95)]);
          }
        };
        requestAnimationFrame(frame);
      }),
    SECONDS * 1000,
  );
  await page.close();
  return p95;
}

async function heapGrowth(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.clock.install();
  await page.addInitScript(standIn, 16);
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll('.inf-pane').length >= 16);
  const cdp = await page.context().newCDPSession(page);
  // The heap after a collection, and the part of it that is compiled code: V8 keeps compiling
  // hot functions for a long while, which is not data the page holds on to.
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const used = (await cdp.send('Runtime.getHeapUsage')).usedSize;
    let chunks = '';
    const on = (e) => (chunks += e.chunk);
    cdp.on('HeapProfiler.addHeapSnapshotChunk', on);
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    cdp.off('HeapProfiler.addHeapSnapshotChunk', on);
    const snap = JSON.parse(chunks);
    const fields = snap.snapshot.meta.node_fields;
    const types = snap.snapshot.meta.node_types[0];
    const typeAt = fields.indexOf('type');
    const sizeAt = fields.indexOf('self_size');
    let code = 0;
    for (let i = 0; i < snap.nodes.length; i += fields.length) if (types[snap.nodes[i + typeAt]] === 'code') code += snap.nodes[i + sizeAt];
    return { used, data: used - code };
  };
  // Run the page's clock a second at a time, so every poll and timer fires in order.
  const run = async (seconds) => {
    for (let i = 0; i < seconds; i++) await page.clock.runFor(1000);
  };
  await run(60);
  const oneMinute = await heap();
  await run(540);
  const tenMinutes = await heap();
  await page.close();
  return { oneMinute, tenMinutes };
}

const server = await serve();
const url = `http://127.0.0.1:${server.address().port}/index.html`;
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const empty = await framesP95(browser, url, 0);
  const full = await framesP95(browser, url, 16);
  console.log(`canvas frame time p95: 16 tiles ${full.toFixed(2)} ms, no tiles ${empty.toFixed(2)} ms, ratio ${(full / empty).toFixed(3)} (goal <= 1.2)`);
  const { oneMinute: a, tenMinutes: b } = await heapGrowth(browser, url);
  const mib = (v) => (v / 1048576).toFixed(2) + ' MiB';
  const pct = (x, y) => (((y - x) / x) * 100).toFixed(1) + ' %';
  console.log(`canvas JS heap: after 1 min ${mib(a.used)}, after 10 min ${mib(b.used)}, growth ${pct(a.used, b.used)} (goal <= 10 %)`);
  console.log(`  without compiled code: after 1 min ${mib(a.data)}, after 10 min ${mib(b.data)}, growth ${pct(a.data, b.data)}`);
} finally {
  await browser.close();
  server.close();
}
