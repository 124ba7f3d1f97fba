// The voice loop in the real window: WebKitGTK records only MP4 with its own recorder, so the page
// encodes Opus with WebCodecs and writes WebM itself. WebKit's mock microphone is heard; the fake
// platform's transcription answers a tile word, which opens its tile.
import { By, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, signIn, test } from './fixtures';

test.use({ appEnv: { QUORVANE_MOCK_CAPTURE: '1' } });

const EBML = Buffer.from([0x1a, 0x45, 0xdf, 0xa3]);
const CLUSTER = Buffer.from([0x1f, 0x43, 0xb6, 0x75]);

test('speech from the microphone reaches the transcription as WebM and opens the tile it names', async ({ driver, fake, windowShot }) => {
  test.setTimeout(120_000);
  await fake.control('state', { velu: { project: 'hq', sid: 'velu', name: 'Velu', live: true }, artifacts: [], tiles: [] });
  await fake.control('route', { method: 'GET', path: '/api/voice/keys', body: { transcribe: true, speak: false } });
  await fake.control('route', { method: 'POST', path: '/api/voice/transcribe', body: { text: 'Library.' } });
  await fake.control('route', { method: 'POST', path: '/api/voice/speak', status: 503, body: { error: 'no speech here' } });
  await signIn(driver, fake);
  await driver.wait(until.elementLocated(By.css('.velu-talk')), STEP_MS);
  // The engine's own recorder cannot write WebM here: the page records through WebCodecs.
  expect(await driver.executeScript(() => MediaRecorder.isTypeSupported('audio/webm;codecs=opus'))).toBe(false);

  await driver.wait(until.elementLocated(By.css('.inf-pane.library')), 60_000);
  const uploads = ((await fake.control('requests')) as { path: string; bodyBase64: string }[])
    .filter((r) => r.path === '/api/voice/transcribe')
    .map((r) => Buffer.from(r.bodyBase64, 'base64'));
  expect(uploads.length).toBeGreaterThan(0);
  for (const b of uploads) {
    expect(b.subarray(0, 4).equals(EBML)).toBe(true);
    expect(b.indexOf(CLUSTER)).toBeGreaterThan(0);
  }
  await windowShot('window-voice');

  // The talk control opens a turn; pressed again, what was heard goes to the assistant.
  await driver.executeScript(() => (document.querySelector('.drawer-handle') as HTMLElement).click());
  await driver.executeScript(() => (document.querySelector('.velu-talk') as HTMLElement).click());
  await driver.wait(until.elementLocated(By.css('.velu-talk.armed')), STEP_MS);
  await driver.wait(async () => ((await fake.control('requests')) as { path: string }[]).filter((r) => r.path === '/api/voice/transcribe').length > uploads.length, 30_000);
  await driver.executeScript(() => (document.querySelector('.velu-talk') as HTMLElement).click());
  await driver.wait(async () => ((await fake.control('model')).reported?.say ?? []).includes('Library.'), 30_000);

  // Deafened after the talk button was used, the microphone closes; the HUD's deafened line keeps
  // clear of the typing box.
  await driver.executeScript(() => (document.querySelector('.velu-deafen') as HTMLElement).click());
  await driver.wait(until.elementLocated(By.css('.velu-talk.status-off')), STEP_MS);
  await driver.wait(until.elementLocated(By.css('.velu-mic-state[aria-label="Microphone: mic off"]')), STEP_MS);
  const apart = await driver.executeScript(() => {
    const box = document.querySelector('.chat-form textarea')!.getBoundingClientRect();
    const hud = document.querySelector('.velu-hud')!.getBoundingClientRect();
    return hud.top >= box.bottom || hud.bottom <= box.top;
  });
  expect(apart).toBe(true);
  await windowShot('window-voice-deafened');
});
