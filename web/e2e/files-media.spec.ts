// The files tile's media previews load local files from the window's file address: a picture's
// and a video's dimensions in the preview pane, the gallery, quick look and Get Info, a PDF in a
// frame, and the download lines of a dragged file and a dragged folder.
import type { Page } from '@playwright/test';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { filesTile, goTo, row } from './support/files';
import { recordWebm } from './support/media';

// A picture of 37 x 23 pixels, drawn by the page.
async function png(page: Page): Promise<Buffer> {
  const url = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 37;
    c.height = 23;
    const g = c.getContext('2d')!;
    g.fillStyle = '#3a7';
    g.fillRect(0, 0, 37, 23);
    return c.toDataURL('image/png');
  });
  return Buffer.from(url.split(',')[1], 'base64');
}

// A one-page PDF with a line of text.
function pdf(): Buffer {
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    '<< /Length 44 >>\nstream\nBT /F1 24 Tf 40 100 Td (Hello PDF) Tj ET\nendstream',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  objs.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

test('pictures and videos show their dimensions, PDFs a frame', async ({ page, openWindow, signIn, app, shot }) => {
  const main = await filesTile(page, openWindow, signIn);
  const dir = join(app.dir, 'media');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'picture.png'), await png(main));
  writeFileSync(join(dir, 'clip.webm'), await recordWebm(main));
  writeFileSync(join(dir, 'paper.pdf'), pdf());
  await goTo(main, dir);
  await main.getByTitle('Toggle the live preview pane (Alt+P)').click();
  const pane = main.locator('.files-preview-pane');

  await row(main, join(dir, 'picture.png')).click();
  await expect(pane.locator('.files-dimensions')).toHaveText('37 x 23');

  await row(main, join(dir, 'clip.webm')).click();
  await expect(pane.locator('video.files-video')).toHaveAttribute('src', /\/__qv\/file\?/);
  await expect(pane.locator('.files-dimensions')).toHaveText('64 x 48');

  await shot(main, 'files-media-preview');

  // Dragging the picture out carries a download line with its file address, which loads it.
  const lines = await row(main, join(dir, 'picture.png')).evaluate((el) => {
    const dt = new DataTransfer();
    el.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true }));
    return dt.getData('DownloadURL');
  });
  const line = /^application\/octet-stream:picture\.png:(http:\/\/127\.0\.0\.1:\d+\/__qv\/file\?token=[0-9a-f]{64}&path=\S+)$/.exec(lines);
  expect(line).not.toBeNull();
  expect(await main.evaluate(async (u) => (await fetch(u)).headers.get('content-type'), line![1])).toBe('image/png');

  await row(main, join(dir, 'paper.pdf')).click();
  const frame = pane.locator('iframe.files-pdf');
  await expect(frame).toBeVisible();
  await expect(pane.locator('.files-dimensions')).toHaveCount(0);
  const src = (await frame.getAttribute('src'))!;
  const answer = await main.evaluate(async (u) => {
    const r = await fetch(u);
    return { status: r.status, type: r.headers.get('content-type'), head: (await r.text()).slice(0, 8) };
  }, src);
  expect(answer).toEqual({ status: 200, type: 'application/pdf', head: '%PDF-1.4' });

  // Quick look: the size and dimensions under the picture, wide for the video.
  await row(main, join(dir, 'picture.png')).click();
  await main.keyboard.press('Space');
  const look = main.getByRole('dialog', { name: 'Quick look' });
  await expect(look.locator('.files-quicklook-size')).toHaveText(/ · 37 x 23$/);
  expect((await look.locator('.files-quicklook-frame').boundingBox())!.width).toBeCloseTo(420, 0);
  await main.keyboard.press('ArrowLeft');
  await expect(look.locator('.files-quicklook-name')).toHaveText('paper.pdf');
  await main.keyboard.press('ArrowLeft');
  await expect(look.locator('.files-quicklook-name')).toHaveText('clip.webm');
  await expect(look.locator('.files-quicklook-size')).toHaveText(/ · 64 x 48$/);
  expect((await look.locator('.files-quicklook-frame').boundingBox())!.width).toBeCloseTo(720, 0);
  // Double-clicking the video fills the window with the dialog.
  await look.locator('video').dblclick();
  await expect(look).toHaveClass(/\bfull\b/);
  await main.keyboard.press('Escape');
  await expect(look).not.toHaveClass(/\bfull\b/);
  await main.keyboard.press('Escape');
  await expect(look).toHaveCount(0);

  // The gallery's details read the same.
  await main.getByTitle(/^Gallery view/).click();
  await main.locator('.files-film[data-path$="picture.png"]').click();
  await expect(main.locator('.files-gallery-dimensions')).toHaveText('37 x 23');

  // So does Get Info, for the picture and the video.
  await main.getByTitle('List view', { exact: true }).click();
  for (const [name, dims] of [['picture.png', '37 x 23'], ['clip.webm', '64 x 48']]) {
    await row(main, join(dir, name)).click({ button: 'right' });
    await main.getByRole('menuitem', { name: 'Get Info', exact: true }).click();
    await expect(main.getByRole('dialog').locator('.files-props-dimensions')).toHaveText(dims);
    await main.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
  }
});

test('a folder dragged out is packed as a ZIP archive in the temporary folder', async ({ page, openWindow, signIn, app }) => {
  const main = await filesTile(page, openWindow, signIn);
  const dir = join(app.dir, 'drag-out');
  mkdirSync(join(dir, 'album'), { recursive: true });
  writeFileSync(join(dir, 'album', 'song.txt'), 'la la');
  await goTo(main, dir);
  // The temporary folder is asked of the framework once; until its answer a drag carries no archive.
  // The folder is packed once the drag leaves the tile (the drag stays under way here).
  const drag = () => row(main, join(dir, 'album')).evaluate((el) => {
    const dt = new DataTransfer();
    el.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true }));
    const tile = el.closest('.files-manager')!;
    const r = tile.getBoundingClientRect();
    tile.dispatchEvent(new DragEvent('dragleave', { dataTransfer: dt, bubbles: true, clientX: r.right + 20, clientY: r.top + 5 }));
    return dt.getData('DownloadURL');
  });
  let lines = '';
  await expect.poll(async () => (lines = await drag())).toMatch(/^application\/zip:album\.zip:\S+$/);
  const address = new URL(lines.slice('application/zip:album.zip:'.length));
  const zip = address.searchParams.get('path')!;
  expect(zip).toMatch(/\/tembrix-drag-[0-9a-f-]{36}-album\.zip$/);
  // Packing is not awaited by the drag; the archive appears when it is done.
  await expect.poll(() => existsSync(zip) && readFileSync(zip).includes('album/song.txt')).toBe(true);
  expect(readFileSync(zip).subarray(0, 4)).toEqual(Buffer.from('PK\x03\x04', 'latin1'));
  rmSync(zip, { force: true });
});
