// Console tile benchmark: 50 MB of shell output through the real event path (terminal host,
// launcher, console-data events over the window bridge, the tile's xterm.js terminal), timed from
// the first byte until the last byte is drawn, as a ratio to writing the very same bytes, in the
// same pieces, straight into an xterm.js terminal of the same size on the same page in the same
// run (goal: at most 1.3). The shell, terminal host and launcher run on the same machine as the
// browser, so on a busy machine their work competes with the page's.
//   npx playwright test -c bench/playwright.config.ts console      (QV_BENCH_MB=N for another size)
import type { Page } from '@playwright/test';
import { chmodSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from '../e2e/fixtures';

const MB = Number(process.env.QV_BENCH_MB ?? 50);

// As in the console spec: a stand-in agent leaves the session's shell at its prompt.
const standIn = mkdtempSync(join(tmpdir(), 'qv-agent-'));
writeFileSync(join(standIn, 'claude'), '#!/bin/sh\nif [ "$1" = "--version" ]; then echo "1.0.0 (stand-in)"; fi\nexit 0\n');
chmodSync(join(standIn, 'claude'), 0o755);
process.env.PATH = standIn + ':' + (process.env.PATH ?? '');

interface Round {
  bytes: number;
  pieces: number;
  tileMs: number;
  directMs: number;
  renderer: string;
}

// One round in the page: the shell prints `bytes` of output and an end mark; the tile's time runs
// from the first piece to the frame after its terminal has taken the last one. Then the same
// pieces go straight into a fresh terminal laid over the tile.
function round(main: Page, key: string, project: string, session: string, bytes: number): Promise<Round> {
  return main.evaluate(
    async ({ key, project, session, bytes }) => {
      const qv = (window as any).__QV__;
      const el = document.querySelector(`[data-key="${key}"] .console-term`) as any;
      const term = el.qvTerminal;
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const pieces: string[] = [];
      let first = 0;
      let tail = '';
      let seen!: () => void;
      const ended = new Promise<void>((r) => (seen = r));
      const off = await qv.listen('console-data', (e: any) => {
        const p = e.payload;
        if (p?.project !== project || p?.session !== session) return;
        if (!first) first = performance.now();
        pieces.push(p.data);
        tail = (tail + p.data).slice(-64);
        if (tail.includes('QV-END-42')) seen();
      });
      // 128 KiB at a time with a short pause between, below the rate at which the launcher's
      // output queue gives up old output of a flooding console, so every byte is sent on. The mark
      // is computed by the shell, so the echoed command line never contains it.
      const blocks = Math.max(1, Math.round(bytes / 131072));
      const cmd =
        `for i in $(seq ${blocks}); do yes 'quorvane console benchmark 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ' | head -c 131072; sleep 0.02; done; ` +
        `echo; echo QV-END-$((40+2))\r`;
      await qv.invoke('console_send', { project, session, data: cmd });
      const late = setTimeout(() => console.log('still waiting; last output: ' + JSON.stringify(tail)), 120_000);
      await ended;
      clearTimeout(late);
      off();
      // Every listener of the last event has run by the next task; then the tile's terminal
      // finishes parsing what it was given, and draws.
      await new Promise((r) => setTimeout(r, 0));
      await new Promise<void>((r) => term.write('', r));
      await frames();
      const tileMs = performance.now() - first;

      // The reference: a terminal with the same options, add-ons and size, visible over the tile.
      const box = el.getBoundingClientRect();
      const host = document.createElement('div');
      Object.assign(host.style, {
        position: 'fixed', left: box.left + 'px', top: box.top + 'px', width: box.width + 'px', height: box.height + 'px', zIndex: '99999',
      });
      document.body.appendChild(host);
      const ref = new term.constructor({ ...term.options });
      ref.open(host);
      let renderer = 'dom';
      for (const a of term._addonManager?._addons ?? []) {
        try {
          const addon = new a.instance.constructor();
          ref.loadAddon(addon);
          if (typeof addon.onContextLoss === 'function') renderer = 'webgl';
        } catch {
          // an add-on that cannot load here (no WebGL) is left out, as in the tile
        }
      }
      ref.unicode.activeVersion = term.unicode.activeVersion;
      ref.resize(term.cols, term.rows);
      await frames();
      // xterm.js refuses more than 50 MB waiting to be parsed, so the pieces go in as it takes
      // them: at most 8 MB ahead of the parser.
      const start = performance.now();
      let ahead = 0;
      let drained: (() => void) | null = null;
      for (const p of pieces) {
        ahead += p.length;
        ref.write(p, () => {
          ahead -= p.length;
          if (drained && ahead < 2 * 1048576) {
            drained();
            drained = null;
          }
        });
        if (ahead > 8 * 1048576) await new Promise<void>((r) => (drained = r));
      }
      await new Promise<void>((r) => ref.write('', r));
      await frames();
      const directMs = performance.now() - start;
      ref.dispose();
      host.remove();
      return { bytes: pieces.reduce((n, p) => n + p.length, 0), pieces: pieces.length, tileMs, directMs, renderer };
    },
    { key, project, session, bytes },
  );
}

test('console tile throughput', async ({ page, openWindow, invoke, signIn, fake }) => {
  const main = await openWindow('main', '', { page });
  await main.setViewportSize({ width: 1600, height: 900 });
  await signIn(main);
  const info = (await invoke(main, 'local_info')) as { clientId: string; project: string };
  await fake.route({
    method: 'POST',
    path: '/api/clients/heartbeat',
    status: 200,
    body: { requests: [{ id: 'spawn-1', kind: 'spawn', sid: 'bench-shell', name: 'Shell' }] },
  });
  await fake.setState({ tiles: [{ project: info.project, sid: 'bench-shell', name: 'Shell', clientId: info.clientId }], stage: `${info.project}:bench-shell` });
  await expect
    .poll(async () => (await invoke(main, 'console_is_open', { project: info.project, session: 'bench-shell' })) === true, { timeout: 60_000 })
    .toBe(true);
  await main.reload();
  const key = `${info.project}:bench-shell`;
  await expect(main.locator(`[data-key="${key}"] .console-term .xterm`)).toBeVisible();
  await expect
    .poll(
      () =>
        main.locator(`[data-key="${key}"] .console-term`).evaluate((el) => {
          const buf = (el as any).qvTerminal?.buffer.active;
          return buf ? buf.getLine(buf.baseY + buf.cursorY)?.translateToString(true) ?? '' : '';
        }),
      { timeout: 30_000 },
    )
    .toMatch(/[#$]\s*$/);

  // A short round first, so neither side pays for compiling the page's code.
  await round(main, key, info.project, 'bench-shell', 2 * 1048576);
  const r = await round(main, key, info.project, 'bench-shell', MB * 1048576);
  const mb = (r.bytes / 1048576).toFixed(1);
  console.log(
    `console tile, ${mb} MB in ${r.pieces} events (${r.renderer} renderer): through the event path ${r.tileMs.toFixed(0)} ms ` +
      `(${(r.bytes / 1048576 / (r.tileMs / 1000)).toFixed(1)} MB/s), straight into xterm.js ${r.directMs.toFixed(0)} ms, ` +
      `ratio ${(r.tileMs / r.directMs).toFixed(3)} (goal <= 1.3)`,
  );
});
