// Files tile benchmark on a folder of 20,000 files:
// 1. opening it in the tile, from the address typed to the first screen of rows drawn, as a ratio
//    to the bare `files_list` call the tile makes, with the same arguments, in the same run
//    (goal: at most 1.5);
// 2. with all 20,000 rows loaded ("Load more"), scrolling the virtualised list end to end one
//    step per frame, the 95th percentile of frame times (goal: under 20 ms).
//   npx playwright test -c bench/playwright.config.ts files      (QV_BENCH_FILES=N for another size)
import type { Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from '../e2e/fixtures';

const FILES = Number(process.env.QV_BENCH_FILES ?? 20_000);
const ROUNDS = 7;

const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs: number[], p: number) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// Types a path into the address field and waits for the listing's rows; answers the time taken.
function openInTile(main: Page, dir: string, row: string | null): Promise<number> {
  return main.evaluate(async ({ dir, row }) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
    (document.querySelector('button[title="Type a path to jump to it (Ctrl+L)"]') as HTMLButtonElement).click();
    await frame();
    const field = document.querySelector('input[aria-label="Address"]') as HTMLInputElement;
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    set.call(field, dir);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    const start = performance.now();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    const name = dir.split('/').pop();
    for (;;) {
      await frame();
      const crumb = [...document.querySelectorAll('.files-crumbs button.link')].pop()?.textContent;
      const drawn = row ? document.querySelector(`.files-row[data-path="${dir}/${row}"]`) : /^0 items/.test(document.querySelector('.files-statusbar')?.textContent ?? '');
      if (crumb === name && drawn) return performance.now() - start;
    }
  }, { dir, row });
}

function bareList(main: Page, dir: string): Promise<number> {
  return main.evaluate(async (dir) => {
    const start = performance.now();
    await (window as any).__QV__.invoke('files_list', { dir, showHidden: false, limit: 2000, sortBy: 'name', sortDesc: false });
    return performance.now() - start;
  }, dir);
}

test('files tile on a folder of 20,000 files', async ({ page, openWindow, signIn, app }) => {
  const root = join(app.dir, 'bench');
  const big = join(root, 'many');
  mkdirSync(big, { recursive: true });
  for (let i = 0; i < FILES; i++) writeFileSync(join(big, `f${String(i).padStart(5, '0')}.txt`), '');
  mkdirSync(join(root, 'other'), { recursive: true });

  const main = await openWindow('main', '', { page });
  await signIn(main);
  await main.reload();
  await expect(main.locator('.inf-canvas')).toBeVisible();
  await main.locator('.drawer-handle').click();
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  await main.getByRole('menuitem', { name: /^\+ Files/ }).click();
  await expect(main.locator('.files-manager')).toBeVisible();
  await main.addStyleTag({ content: '.chat-drawer { display: none !important; }' });
  // A tile as large as the window, as a person working in it would have it.
  await main.getByTitle('Full screen: fill the whole screen with this tile').first().click();

  const tile: number[] = [];
  const bare: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    await openInTile(main, join(root, 'other'), null);
    tile.push(await openInTile(main, big, 'f00000.txt'));
    bare.push(await bareList(main, big));
  }
  const ratio = median(tile) / median(bare);
  console.log(`open ${FILES} files: tile ${median(tile).toFixed(1)} ms, bare files_list ${median(bare).toFixed(1)} ms (median of ${ROUNDS}), ratio ${ratio.toFixed(3)} (goal <= 1.5)`);

  // Load everything, then scroll from top to bottom one step per frame.
  while (await main.getByRole('button', { name: 'Load more' }).count()) {
    const before = await main.locator('.files-statusbar').textContent();
    await main.getByRole('button', { name: 'Load more' }).first().click();
    await expect(main.locator('.files-statusbar')).not.toHaveText(before ?? '');
  }
  await expect(main.locator('.files-statusbar')).toHaveText(new RegExp(`^${FILES} items`));
  const frames: number[] = await main.evaluate(async () => {
    const el = document.querySelector('.files-rows') as HTMLElement;
    el.scrollTop = 0;
    const times: number[] = [];
    let last = 0;
    const step = Math.max(1, Math.round(el.clientHeight * 0.9));
    await new Promise<void>((done) => {
      const tick = (t: number) => {
        if (last) times.push(t - last);
        last = t;
        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) return done();
        el.scrollTop += step;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    return times;
  });
  console.log(`scroll ${FILES} rows end to end: ${frames.length} frames, p50 ${pct(frames, 50).toFixed(1)} ms, p95 ${pct(frames, 95).toFixed(1)} ms (goal p95 < 20 ms)`);
});
