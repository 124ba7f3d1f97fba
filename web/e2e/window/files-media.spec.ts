// The files tile's media previews in the real window: a picture's own size read from the file
// address of the app's scheme, that address answering byte ranges and refusing a folder, and a
// video's size and an audio file's player and waveform (the engine's media player reads the file
// as a blob).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from '@playwright/test';
import { By, Key, until } from 'selenium-webdriver';
import { recordWebm } from '../support/media';
import { wav } from '../support/music';
import { STEP_MS } from '../support/processes';
import { expect, mediaStep, openFilesTile, signIn, test } from './fixtures';

// Half a second of 64 x 48 WebM video: the real window's engine records no video, so Debian's
// Chromium (the browser tests' own) records it from a canvas.
async function webm(): Promise<Buffer> {
  const browser = await chromium.launch({
    executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    return await recordWebm(await browser.newPage());
  } finally {
    await browser.close();
  }
}

test('the preview pane shows a picture and a video with their dimensions and plays audio', async ({ driver, fake, windowShot, scratch: dir }) => {
  await driver.wait(until.elementLocated(By.css('#root[data-root]')), STEP_MS);

  // A picture of 320 x 180 pixels, drawn by the page itself.
  const dataUrl = (await driver.executeScript(() => {
    const c = document.createElement('canvas');
    c.width = 320;
    c.height = 180;
    const g = c.getContext('2d')!;
    const grad = g.createLinearGradient(0, 0, 320, 180);
    grad.addColorStop(0, '#2a6df4');
    grad.addColorStop(1, '#35c28a');
    g.fillStyle = grad;
    g.fillRect(0, 0, 320, 180);
    g.fillStyle = '#fff';
    g.beginPath();
    g.arc(160, 90, 50, 0, Math.PI * 2);
    g.fill();
    return c.toDataURL('image/png');
  })) as string;
  const picture = join(dir, 'sunrise.png');
  const bytes = Buffer.from(dataUrl.split(',')[1], 'base64');
  writeFileSync(picture, bytes);
  const tone = join(dir, 'tone.wav');
  writeFileSync(tone, wav(440, 0.5, 12000));
  const clip = join(dir, 'clip.webm');
  writeFileSync(clip, await webm());

  // The address itself, on the app's scheme: a byte range, and a folder refused.
  const fetched = (await driver.executeAsyncScript(
    (path: string, folder: string, done: (v: unknown) => void) => {
      const qv = (window as any).__QV__;
      Promise.all([
        fetch(qv.fileAddress(path), { headers: { Range: 'bytes=1-3' } }).then(async (r) => ({
          status: r.status,
          type: r.headers.get('content-type'),
          range: r.headers.get('content-range'),
          body: await r.text(),
        })),
        fetch(qv.fileAddress(folder)).then((r) => r.status),
        fetch(qv.fileAddress(path).replace(/token=[0-9a-f]+/, 'token=0')).then((r) => r.status),
      ]).then(done, (e) => done({ error: String(e) }));
    },
    picture,
    dir,
  )) as any;
  expect(fetched).toEqual([{ status: 206, type: 'image/png', range: `bytes 1-3/${bytes.length}`, body: 'PNG' }, 403, 403]);

  await signIn(driver, fake);
  await openFilesTile(driver);

  await driver.findElement(By.css('button[title="Type a path to jump to it (Ctrl+L)"]')).click();
  const address = await driver.wait(until.elementLocated(By.css('input[aria-label="Address"]')), STEP_MS);
  // The path is typed, as a person would: the field opens with the current path selected, so the
  // typing replaces it (each test's window has an X server of its own, so no other window takes
  // the keys). A value set behind the page's back, with an input event sent after it, is not the
  // same: on a loaded machine the page's framework may put the field's own text back over it,
  // and Enter then opens the folder already on show.
  await address.sendKeys(dir);
  await driver.wait(async () => (await address.getAttribute('value')) === dir, STEP_MS);
  await address.sendKeys(Key.ENTER);
  const row = await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${picture}"]`)), STEP_MS);
  await driver.findElement(By.css('button[title="Toggle the live preview pane (Alt+P)"]')).click();
  await row.click();
  const dims = await driver.wait(until.elementLocated(By.css('.files-preview-pane .files-dimensions')), STEP_MS);
  await driver.wait(until.elementTextIs(dims, '320 x 180'), STEP_MS);
  // The thumbnail on show has loaded too.
  await driver.wait(
    async () => (await driver.executeScript(() => {
      const img = document.querySelector('.files-preview-pane img.files-thumb') as HTMLImageElement | null;
      return !!img && img.complete && img.naturalWidth > 0;
    })) as boolean,
    STEP_MS,
  );
  await windowShot('window-files-media');

  // A video: its size, read from the player.
  await (await driver.findElement(By.css(`.files-row[data-path="${clip}"]`))).click();
  await mediaStep(driver, async () => {
    const videoDims = await driver.wait(until.elementLocated(By.css('.files-preview-pane video + .files-preview-name ~ .files-dimensions')), STEP_MS);
    await driver.wait(until.elementTextIs(videoDims, '64 x 48'), STEP_MS);
  });

  // An audio file: its waveform is drawn and its player has the file's length.
  const toneRow = await driver.wait(until.elementLocated(By.css(`.files-row[data-path="${tone}"]`)), STEP_MS);
  await toneRow.click();
  await driver.wait(until.elementLocated(By.css('.files-preview-pane canvas.files-wave')), STEP_MS);
  await mediaStep(driver, () =>
    driver.wait(
      async () => (await driver.executeScript(() => {
        const a = document.querySelector('.files-preview-pane audio') as HTMLAudioElement | null;
        return !!a && a.readyState >= 1 && Math.abs(a.duration - 0.5) < 0.05;
      })) as boolean,
      STEP_MS,
    ),
  );
});
