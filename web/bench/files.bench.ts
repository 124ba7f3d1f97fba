// Files tile benchmark on a folder of 20,000 files:
// 1. opening it in the tile, from the typed address to the last row in view drawn in the
//    virtualised list, as a ratio to the bare `files_list` call the tile makes, with the same
//    arguments, in the same run (goal: at most 1.5);
// 2. with all 20,000 rows loaded ("Load more"), scrolling the list end to end one step of 90% of
//    its height per frame: the 95th percentile of frame times (goal: under 20 ms), beside the same
//    scroll of an empty element of the same size in the same run, which shows what the machine's
//    own frame pacing costs at the time.
//   npx playwright test -c bench/playwright.config.ts files      (QV_BENCH_FILES=N for another size)
import type { Page } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from '../e2e/fixtures';

const FILES = Number(process.env.QV_BENCH_FILES ?? 20_000);
const ROUNDS = 9;
const ROW_H = 26;

const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs: number[], p: number) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

// The listing call exactly as the tile makes it; answers its time and the names it lists in order.
function bareList(main: Page, dir: string): Promise<{ ms: number; names: string[] }> {
  return main.evaluate(async (dir) => {
    const start = performance.now();
    const l = await (window as any).__QV__.invoke('files_list', { dir, showHidden: false, limit: 2000, sortBy: 'name', sortDesc: false });
    const ms = performance.now() - start;
    return { ms, names: [...l.folders, ...l.files].map((e: { name: string }) => e.name) };
  }, dir);
}

// Types a path into the address field and waits, frame by frame, until the folder is on show and
// the last of the given rows that fits in the list's height is drawn; answers the time taken.
function openInTile(main: Page, dir: string, names: string[]): Promise<number> {
  return main.evaluate(async ({ dir, names, rowH }) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
    (document.querySelector('button[title="Type a path to jump to it (Ctrl+L)"]') as HTMLButtonElement).click();
    await frame();
    const field = document.querySelector('input[aria-label="Address"]') as HTMLInputElement;
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    set.call(field, dir);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    const list = document.querySelector('.files-rows') as HTMLElement;
    const last = names.length ? names[Math.min(names.length, Math.floor(list.clientHeight / rowH)) - 1] : null;
    const name = dir.split('/').pop();
    const start = performance.now();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    for (;;) {
      await frame();
      const crumb = [...document.querySelectorAll('.files-crumbs button.link')].pop()?.textContent;
      const drawn = last
        ? document.querySelector(`.files-row[data-path="${CSS.escape(`${dir}/${last}`)}"]`)
        : /^0 items/.test(document.querySelector('.files-statusbar')?.textContent ?? '');
      if (crumb === name && drawn) return performance.now() - start;
      if (performance.now() - start > 30_000) throw new Error(`${dir} did not show ${last ?? 'as empty'} within 30 s`);
    }
  }, { dir, names, rowH: ROW_H });
}

// Scrolls the element from top to bottom by 90% of its height per frame; answers the frame times.
function scrollThrough(main: Page, selector: string): Promise<number[]> {
  return main.evaluate(async (selector) => {
    const el = document.querySelector(selector) as HTMLElement;
    el.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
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
  }, selector);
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
    const ref = await bareList(main, big);
    bare.push(ref.ms);
    await openInTile(main, join(root, 'other'), []);
    tile.push(await openInTile(main, big, ref.names));
  }
  const ratio = median(tile) / median(bare);
  console.log(`open ${FILES} files: tile ${median(tile).toFixed(1)} ms (typed address to the last row in view drawn), `
    + `reference bare files_list ${median(bare).toFixed(1)} ms (median of ${ROUNDS}), ratio ${ratio.toFixed(3)} (goal <= 1.5)`);

  // Load everything, then scroll from top to bottom.
  while (await main.getByRole('button', { name: 'Load more' }).count()) {
    const before = await main.locator('.files-statusbar').textContent();
    await main.getByRole('button', { name: 'Load more' }).first().click();
    await expect(main.locator('.files-statusbar')).not.toHaveText(before ?? '');
  }
  await expect(main.locator('.files-statusbar')).toHaveText(new RegExp(`^${FILES} items`));
  // The pointer rests over the list, as it does when a person scrolls it with the wheel.
  const box = (await main.locator('.files-rows').boundingBox())!;
  await main.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const frames = await scrollThrough(main, '.files-rows');

  // The reference: an element of the same size and scroll height holding nothing, in the same place.
  await main.evaluate(({ x, y, width, height, scroll }) => {
    const el = document.createElement('div');
    el.id = 'bench-empty-scroller';
    Object.assign(el.style, { position: 'fixed', left: `${x}px`, top: `${y}px`, width: `${width}px`, height: `${height}px`, overflow: 'auto', zIndex: '1000', background: '#111' });
    const inner = document.createElement('div');
    inner.style.height = `${scroll}px`;
    el.appendChild(inner);
    document.body.appendChild(el);
  }, { ...box, scroll: await main.locator('.files-rows').evaluate((el) => el.scrollHeight) });
  const empty = await scrollThrough(main, '#bench-empty-scroller');
  console.log(`scroll ${FILES} rows end to end: ${frames.length} frames, p50 ${pct(frames, 50).toFixed(1)} ms, p95 ${pct(frames, 95).toFixed(1)} ms (goal p95 < 20 ms); `
    + `reference empty scroller of the same size: p50 ${pct(empty, 50).toFixed(1)} ms, p95 ${pct(empty, 95).toFixed(1)} ms`);
});
