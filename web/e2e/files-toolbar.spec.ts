// The toolbar of the files tile at the sizes a person uses: every control stays inside the tile,
// can be clicked where it is drawn, and keeps its label on one line, in every view.
import type { Page } from '@playwright/test';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, tree } from './support/files';

// Each control of the toolbar that is outside the tile, covered where it is drawn, or whose label
// takes more than one line.
async function misplaced(main: Page): Promise<string[]> {
  return main.locator('.files-toolbar').first().evaluate((bar) => {
    const tile = bar.closest('.files-tile')!.getBoundingClientRect();
    const out: string[] = [];
    for (const el of Array.from(bar.querySelectorAll<HTMLElement>('button, input'))) {
      const name = el.title || el.textContent || el.getAttribute('aria-label') || el.tagName;
      const r = el.getBoundingClientRect();
      if (r.left < tile.left - 0.5 || r.right > tile.right + 0.5 || r.top < tile.top - 0.5 || r.bottom > tile.bottom + 0.5) out.push(`${name}: outside the tile`);
      else {
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (!hit || !el.contains(hit)) out.push(`${name}: covered`);
      }
      const text = Array.from(el.childNodes).find((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim());
      if (text) {
        const range = document.createRange();
        range.selectNodeContents(text);
        const lines = new Set(Array.from(range.getClientRects()).map((q) => Math.round(q.top)));
        if (lines.size > 1) out.push(`${name}: wraps over ${lines.size} lines`);
      }
    }
    return out;
  });
}

for (const [width, height] of [[1040, 720], [760, 560]]) {
  test(`every toolbar control stays inside the tile and on one line at ${width} x ${height}`, async ({ page, openWindow, signIn, app, shot }) => {
    const dir = join(app.dir, `bar-${width}`);
    tree(dir, { 'a.txt': 'a', 'b/': '' });
    await page.setViewportSize({ width, height });
    const main = await filesTile(page, openWindow, signIn);
    await goTo(main, dir);
    for (const view of ['List view', 'Icon grid view', 'Column view', 'Gallery view']) {
      await main.getByTitle(new RegExp(`^${view}`)).click();
      await expect(main.getByTitle(new RegExp(`^${view}`))).toHaveClass(/\bon\b/);
      expect(await misplaced(main), view).toEqual([]);
      await shot(main, `files-toolbar-${width}-${view.split(' ')[0].toLowerCase()}`);
    }
  });
}
