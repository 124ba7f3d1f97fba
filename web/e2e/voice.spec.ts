// The voice loop in Chromium with a fake microphone that plays a spoken WAV made here with
// espeak-ng and sox, against the fake platform's transcription, which answers a scripted text.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test, type Fake } from './fixtures';
import { openDrawer, signedIn } from './support/canvas';
import { queuedTasksRun } from './support/clock';
import { watchWire, type Held, type Wire } from './support/wire';
import { stored } from './support/stored';

const dir = mkdtempSync(join(tmpdir(), 'qv-voice-'));
const wav = join(dir, 'spoken.wav');
// Two seconds of silence first, so the detector has a floor; the fake device plays it in a loop.
execFileSync('espeak-ng', ['-s', '130', '-w', join(dir, 'word.wav'), 'library']);
execFileSync('sox', [join(dir, 'word.wav'), '-r', '48000', wav, 'pad', '2', '4']);
test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

test.use({
  launchOptions: {
    executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${wav}`,
      '--autoplay-policy=no-user-gesture-required',
    ],
  },
});

const EBML = [0x1a, 0x45, 0xdf, 0xa3];
const CLUSTER = [0x1f, 0x43, 0xb6, 0x75];

function has(bytes: Buffer, needle: number[], at?: number): boolean {
  if (at !== undefined) return needle.every((b, i) => bytes[at + i] === b);
  return bytes.indexOf(Buffer.from(needle)) >= 0;
}

async function voiceReady(fake: Fake, text: string, speak = false) {
  await fake.setState({ velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true }, artifacts: [], tiles: [] });
  await fake.route({ method: 'GET', path: '/api/voice/keys', body: { transcribe: true, speak } });
  await fake.route({ method: 'POST', path: '/api/voice/transcribe', body: { text } });
  await fake.route({ method: 'POST', path: '/api/voice/speak', status: 503, body: { error: 'no speech here' } });
}

async function uploads(fake: Fake): Promise<Buffer[]> {
  return (await fake.requests()).filter((r) => r.path === '/api/voice/transcribe').map((r) => Buffer.from(r.bodyBase64, 'base64'));
}

for (const engine of ['MediaRecorder', 'WebCodecs'] as const) {
  test(`a spoken tile word opens its tile; the upload is WebM (${engine})`, async ({ page, openWindow, signIn, fake, shot }) => {
    if (engine === 'WebCodecs') {
      // The engine that ships cannot write WebM with its recorder; neither can this page now.
      await page.addInitScript(() => {
        const real = MediaRecorder.isTypeSupported.bind(MediaRecorder);
        MediaRecorder.isTypeSupported = (t: string) => !/webm/i.test(t) && real(t);
      });
    }
    await voiceReady(fake, 'Library.');
    const main = await signedIn(page, openWindow, signIn);
    // The microphone's state is on show: listening for her name in delayed mode.
    await expect(main.locator('.velu-talk')).toHaveAttribute('aria-label', /say “Velu”|listening…|…/);
    await expect(main.locator('.inf-pane.library')).toHaveCount(1, { timeout: 30_000 });
    const sent = await uploads(fake);
    expect(sent.length).toBeGreaterThan(0);
    for (const b of sent) {
      expect(has(b, EBML, 0)).toBe(true);
      expect(has(b, CLUSTER)).toBe(true);
      expect(b.length).toBeGreaterThanOrEqual(1200);
      // Our own muxer names itself in the header; the engine's recorder does not.
      expect(b.includes('Mediabunny')).toBe(engine === 'WebCodecs');
    }
    await shot(main, `voice-library-${engine.toLowerCase()}`);
  });
}

test('talking to Velu sends the dictation to the assistant after a pause', async ({ page, openWindow, signIn, fake, shot }) => {
  await voiceReady(fake, 'Make the login page blue.');
  const main = await signedIn(page, openWindow, signIn);
  await openDrawer(main);
  await main.locator('.velu-talk').click();
  await expect(main.locator('.velu-hud')).toContainText(/dictating…|sends when you stop/);
  // The HUD publishes how far it reaches up from the window's bottom.
  const clearance = () =>
    main.evaluate(() => {
      const hud = document.querySelector('.velu-hud');
      const published = document.documentElement.style.getPropertyValue('--velu-hud-clear');
      return hud ? published === `${Math.round(innerHeight - hud.getBoundingClientRect().top)}px` : published === '';
    });
  await expect.poll(clearance).toBe(true);
  await expect
    .poll(async () => ((await fake.control('model')).reported?.say ?? []).map((s: any) => s.text ?? s), { timeout: 40_000 })
    .toContainEqual('Make the login page blue.');
  await expect(main.locator('.velu-talk')).not.toHaveClass(/armed/);
  await shot(main, 'voice-dictation-sent');
});

test('the canvas menu lists the voice entries and the openers', async ({ page, openWindow, signIn, fake }) => {
  await voiceReady(fake, '');
  const main = await signedIn(page, openWindow, signIn);
  await openDrawer(main);
  await main.getByRole('button', { name: 'Canvas menu' }).click();
  const items = main.locator('.menu-panel [role^="menuitem"] > span:not(.menu-check):not(.menu-hint)');
  await expect(items.first()).toHaveText('🎙 Talk to Velu');
  const labels = await items.allTextContents();
  expect(labels).toEqual(expect.arrayContaining(['⏸ Ends on a pause', 'Wake word: delayed', '“Execute”: delayed', 'Grid', '+ YouTube', '+ Coach']));
  await expect(main.locator('.menu-panel [title^="no Picovoice key on this account"]')).toHaveCount(1);
});

test('her new reply is spoken without its markdown; muted, the next one is not', async ({ page, openWindow, signIn, fake }) => {
  await voiceReady(fake, '', true);
  const main = await signedIn(page, openWindow, signIn);
  const spoken = async () =>
    (await fake.requests()).filter((r) => r.path === '/api/voice/speak').map((r) => (r.json as { text?: string })?.text);
  await fake.setState({ chat: [{ id: 'line-1', from: 'velu', text: 'All **done** — see https://www.example.com/x' }] });
  await expect.poll(spoken, { timeout: 20_000 }).toEqual(['All done — see example.com']);
  await openDrawer(main);
  await main.locator('.velu-mute').click();
  await expect(main.locator('.velu-mute')).toHaveAttribute('aria-pressed', 'true');
  await fake.setState({
    chat: [
      { id: 'line-1', from: 'velu', text: 'All **done** — see https://www.example.com/x' },
      { id: 'line-2', from: 'velu', text: 'Another thing.' },
    ],
  });
  await expect.poll(() => stored(main, 'tbx-velu-last-spoken'), { timeout: 20_000 }).toBe('2');
  expect(await spoken()).toEqual(['All done — see example.com']);
});

test('deafened after the talk button was used, the microphone is closed', async ({ page, openWindow, signIn, fake, shot }) => {
  // Every stream the page opens, to see whether its tracks are stopped.
  await page.addInitScript(() => {
    const md = navigator.mediaDevices;
    const open = md.getUserMedia.bind(md);
    (window as any).__mics = [];
    md.getUserMedia = async (c) => {
      const s = await open(c);
      (window as any).__mics.push(s);
      return s;
    };
  });
  await voiceReady(fake, 'Make the login page blue.');
  const main = await signedIn(page, openWindow, signIn);
  await openDrawer(main);
  await main.locator('.velu-talk').click();
  await expect
    .poll(async () => ((await fake.control('model')).reported?.say ?? []).map((s: any) => s.text ?? s), { timeout: 40_000 })
    .toContainEqual('Make the login page blue.');
  await expect(main.locator('.velu-talk')).not.toHaveClass(/armed/);

  await main.locator('.velu-deafen').click();
  await expect(main.locator('.velu-deafen')).toHaveAttribute('aria-pressed', 'true');
  await expect(main.locator('.velu-mic-state')).toHaveAttribute('aria-label', 'Microphone: mic off');
  await expect(main.locator('.velu-talk')).toHaveClass(/status-off/);
  const live = () =>
    main.evaluate(() => ((window as any).__mics as MediaStream[]).flatMap((s) => s.getTracks()).filter((t) => t.readyState !== 'ended').length);
  await expect.poll(live).toBe(0);
  expect(await main.evaluate(() => (window as any).__mics.length)).toBeGreaterThan(0);
  await shot(main, 'voice-deafened');
});

test('talking with a refused microphone opens no dictation and gives the reason', async ({ page, openWindow, signIn, fake, shot }) => {
  await page.addInitScript(() => {
    (window as any).__asked = 0;
    navigator.mediaDevices.getUserMedia = () => {
      (window as any).__asked++;
      return Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    };
  });
  await voiceReady(fake, 'Make the login page blue.');
  const main = await signedIn(page, openWindow, signIn);
  await openDrawer(main);
  await expect(main.locator('.velu-mic-state')).toHaveAttribute('aria-label', 'Microphone: no mic');
  const asked = await main.evaluate(() => (window as any).__asked as number);
  await main.locator('.velu-talk').click();
  // The press asks for the microphone again, and is refused again.
  await expect.poll(() => main.evaluate(() => (window as any).__asked)).toBe(asked + 1);
  const refused = 'No microphone access — permission was refused. The wake word needs it.';
  // The note is shown whole, its point included.
  await expect(main.locator('.velu-hud .note')).toHaveText(refused);
  await expect(main.locator('.velu-talk')).toHaveAttribute('aria-label', 'Talk to Velu: no mic');
  await expect(main.locator('.velu-hud')).not.toContainText('dictating…');
  // The platform is never told that this launcher dictates.
  const paths = (await fake.requests()).map((r) => r.path);
  expect(paths).not.toContain('/api/velu/dictating');
  expect(paths).not.toContain('/api/voice/transcribe');
  await shot(main, 'voice-refused-microphone');
});

test('the deafened HUD line keeps clear of the typing box', async ({ page, openWindow, signIn, fake, shot }) => {
  await voiceReady(fake, '');
  const main = await signedIn(page, openWindow, signIn);
  await main.locator('.drawer-handle').click();
  await main.locator('.velu-deafen').click();
  await expect(main.locator('.velu-hud')).toContainText('🔇 deafened — tap to listen');
  const box = main.locator('.chat-form textarea');
  const [boxRect, hudRect] = await Promise.all([box.boundingBox(), main.locator('.velu-hud').boundingBox()]);
  expect(boxRect && hudRect).toBeTruthy();
  expect(hudRect!.y >= boxRect!.y + boxRect!.height || hudRect!.y + hudRect!.height <= boxRect!.y).toBe(true);
  // A click on the box types there; it does not turn listening back on.
  await main.mouse.click(boxRect!.x + boxRect!.width / 2, boxRect!.y + boxRect!.height / 2);
  await expect(box).toBeFocused();
  await expect(main.locator('.velu-deafen')).toHaveAttribute('aria-pressed', 'true');
  await shot(main, 'voice-deafened-hud');
});

const said = async (fake: Fake): Promise<string[]> => ((await fake.control('model')).reported?.say ?? []).map((s: any) => s.text ?? s);

test('deafened, “Deafen.” said in the talk button’s turn keeps the microphone closed and is never sent', async ({ page, openWindow, signIn, fake, shot }) => {
  await voiceReady(fake, 'Deafen.');
  const main = await signedIn(page, openWindow, signIn);
  await openDrawer(main);
  await main.locator('.velu-deafen').click();
  await expect(main.locator('.velu-mic-state')).toHaveAttribute('aria-label', 'Microphone: mic off');
  // One instruction anyway: the talk button opens the microphone for this turn only.
  await main.locator('.velu-talk').click();
  await expect(main.locator('.velu-talk')).toHaveClass(/armed/);
  await expect.poll(async () => (await uploads(fake)).length, { timeout: 40_000 }).toBeGreaterThan(0);
  // The word closes the turn and the microphone, and deafened is where it stays.
  await expect(main.locator('.velu-talk')).not.toHaveClass(/armed/);
  await expect(main.locator('.velu-mic-state')).toHaveAttribute('aria-label', 'Microphone: mic off');
  await expect(main.locator('.velu-deafen')).toHaveAttribute('aria-pressed', 'true');
  await expect(main.locator('.velu-talk')).toHaveAttribute('aria-label', 'Talk to Velu: tap to talk');
  await shot(main, 'voice-deafen-while-deafened');
  const sent = (await uploads(fake)).length;
  // Nothing more is heard, and the word never went to the assistant.
  await main.reload();
  await expect(main.locator('.velu-mic-state')).toHaveAttribute('aria-label', 'Microphone: mic off');
  expect((await uploads(fake)).length).toBe(sent);
  expect(await said(fake)).toEqual([]);
});

// Holds the page's next transcription whose answer is `text`: the platform is told to hear `text`
// from now on, and an answer still on its way from before is let through. The page transcribes one
// segment at a time, so nothing slips past the hold meanwhile.
async function holdHeard(wire: Wire, fake: Fake, text: string): Promise<Held> {
  let held = wire.hold('voice_transcribe');
  await fake.route({ method: 'POST', path: '/api/voice/transcribe', body: { text } });
  for (;;) {
    await expect.poll(() => held.answered(), { timeout: 40_000 }).toBe(true);
    if (held.answer()!.includes(text)) return held;
    const next = wire.hold('voice_transcribe');
    held.release();
    held = next;
  }
}

test('a tile word uploaded before deafening and answered after it opens nothing', async ({ page, openWindow, signIn, fake }) => {
  const wire = await watchWire(page);
  await voiceReady(fake, 'Hmm.');
  const main = await signedIn(page, openWindow, signIn);
  // A word answered while listening opens its tile: a held answer does reach the canvas.
  const first = await holdHeard(wire, fake, 'Library.');
  first.release();
  await expect(main.locator('.inf-pane.library')).toHaveCount(1);

  // The same, with listening turned off while the answer is on its way.
  const late = await holdHeard(wire, fake, 'Games.');
  await openDrawer(main);
  await main.locator('.velu-deafen').click();
  await expect(main.locator('.velu-mic-state')).toHaveAttribute('aria-label', 'Microphone: mic off');
  const answers = wire.received.length;
  late.release();
  await expect.poll(() => wire.received.length).toBeGreaterThan(answers);
  await queuedTasksRun(main);
  await main.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await expect(main.locator('.inf-pane.games')).toHaveCount(0);
});
