// The toolbar of the files tile at the sizes a person uses: every control stays inside the tile,
// can be clicked where it is drawn, and keeps its label on one line, in every view.
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, tree } from './support/files';
import { toolbarMisplaced } from './support/files-checks';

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
      expect(await main.locator('.files-toolbar').first().evaluate(toolbarMisplaced), view).toEqual([]);
      await shot(main, `files-toolbar-${width}-${view.split(' ')[0].toLowerCase()}`);
    }
  });
}
