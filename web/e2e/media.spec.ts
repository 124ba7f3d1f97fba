// The media tiles with the outside services replaced by local fakes: the YouTube player script and
// embed, Spotify's player script and Web API (through page.route), and the account's Spotify state
// (through the page's command channel). The music tile plays real files from the app's home.
import type { Page, WebSocketRoute } from '@playwright/test';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { openFromMenu, signedIn } from './support/canvas';
import { writeMusicFolder } from './support/music';
import { stored } from './support/stored';

const VIDEO = 'dQw4w9WgXcQ';

// A stand-in for the YouTube IFrame Player API: players record their calls in window.__yt and
// play, pause and end as the page asks.
const FAKE_YT = `
window.__yt = { calls: [], players: [], time: 0, duration: 300 };
function Player(id, opts) {
  const self = this;
  let state = -1, muted = false, volume = 100;
  const log = (c) => window.__yt.calls.push(c);
  const fire = (s) => { state = s; opts.events.onStateChange && opts.events.onStateChange({ data: s }); };
  Object.assign(this, {
    id, fire,
    playVideo() { log('play'); fire(1); },
    pauseVideo() { log('pause'); if (state === 1) fire(2); },
    seekTo(s) { log('seek:' + s); window.__yt.time = s; },
    getCurrentTime() { return window.__yt.time; },
    getDuration() { return window.__yt.duration; },
    getPlayerState() { return state; },
    mute() { muted = true; }, unMute() { muted = false; }, isMuted() { return muted; },
    getVolume() { return volume; }, setVolume(v) { volume = v; },
    getVideoData() { return { title: 'A fake video' }; },
    getOptions() { return ['captions']; }, getOption() { return undefined; }, setOption() {}, loadModule() {}, unloadModule() {},
    destroy() { log('destroy'); },
  });
  window.__yt.players.push(this);
  setTimeout(() => opts.events.onReady && opts.events.onReady({ target: self }), 10);
}
window.YT = { Player, loaded: 1 };
window.onYouTubeIframeAPIReady && window.onYouTubeIframeAPIReady();
`;

// The player's calls so far. The tile's frame is there before the player script has run, and a
// poll may look in between: no record yet is no calls.
const ytCalls = (page: Page) => page.evaluate(() => ((window as any).__yt?.calls ?? []).join(' ') as string);

async function fakeYouTube(page: Page) {
  await page.route('https://www.youtube.com/iframe_api', (r) => r.fulfill({ contentType: 'text/javascript', body: FAKE_YT }));
  await page.route('https://www.youtube.com/embed/**', (r) => r.fulfill({ contentType: 'text/html', body: '<html><body>video</body></html>' }));
}

test('YouTube: a visible video resumes where it was left, saves on pause, and a bad link says so', async ({ page, openWindow, signIn, fake, shot }) => {
  await fakeYouTube(page);
  await page.addInitScript((id) => {
    if (!localStorage.getItem('qv.videoPositions.v1'))
      localStorage.setItem('qv.videoPositions.v1', JSON.stringify({ [id]: { t: 60, at: new Date().toISOString() } }));
  }, VIDEO);
  await fake.setState({ artifacts: [{ id: 'youtube-1', title: 'Talk', text: `https://youtu.be/${VIDEO}` }, { id: 'youtube-2', text: 'not a video' }] });
  const main = await signedIn(page, openWindow, signIn);
  const tile = main.locator('[data-key="artifact:youtube-1"]');
  await expect(tile.locator('iframe.yt-frame')).toHaveAttribute('id', 'yt-frame-youtube-1');
  const src = await tile.locator('iframe.yt-frame').getAttribute('src');
  expect(src).toContain(`/embed/${VIDEO}?enablejsapi=1&playsinline=1&rel=0&iv_load_policy=3&autoplay=1&modestbranding=1&origin=`);
  await expect.poll(() => ytCalls(main)).toContain('seek:60');
  await expect.poll(() => ytCalls(main)).toContain('play');
  await expect(tile.locator('.yt-time')).toHaveText('1:00 / 5:00');
  await expect(main.locator('[data-key="artifact:youtube-2"]')).toContainText('that is not a YouTube video link');
  await shot(main, 'media-youtube');

  // Pausing at two minutes saves the position here and on the platform.
  await main.evaluate(() => {
    (window as any).__yt.time = 120;
    (window as any).__yt.players[0].pauseVideo();
  });
  await expect.poll(async () => (await fake.state()).videoPositions?.[VIDEO]).toBe(120);
  const kept = JSON.parse((await stored(main, 'qv.videoPositions.v1')) ?? '{}');
  expect(kept[VIDEO].t).toBe(120);

  // The end forgets it.
  await main.evaluate(() => (window as any).__yt.players[0].fire(0));
  await expect.poll(async () => (await fake.state()).videoPositions?.[VIDEO]).toBe(0);
});

test('YouTube: a link with its own start ignores the saved position', async ({ page, openWindow, signIn, fake }) => {
  await fakeYouTube(page);
  await page.addInitScript((id) => localStorage.setItem('qv.videoPositions.v1', JSON.stringify({ [id]: { t: 60, at: new Date().toISOString() } })), VIDEO);
  await fake.setState({ artifacts: [{ id: 'youtube-1', text: `https://youtu.be/${VIDEO}?t=1m30s` }] });
  const main = await signedIn(page, openWindow, signIn);
  await expect(main.locator('iframe.yt-frame')).toHaveAttribute('src', /&start=90$/);
  await expect.poll(() => ytCalls(main)).toContain('play');
  expect(await ytCalls(main)).not.toContain('seek');
});

test('YouTube: a video closed after it ended keeps its position forgotten', async ({ page, openWindow, signIn, fake }) => {
  await fakeYouTube(page);
  await fake.setState({ artifacts: [{ id: 'youtube-1', title: 'Talk', text: `https://youtu.be/${VIDEO}` }] });
  const main = await signedIn(page, openWindow, signIn);
  await expect.poll(() => ytCalls(main)).toContain('play');
  // It plays to its end: the position is forgotten here and on the platform.
  await main.evaluate(() => {
    (window as any).__yt.time = 300;
    (window as any).__yt.players[0].fire(0);
  });
  await expect.poll(async () => (await fake.state()).videoPositions?.[VIDEO]).toBe(0);
  const storedAt = async () => JSON.parse((await stored(main, 'qv.videoPositions.v1')) ?? '{}')[VIDEO] ?? null;
  expect(await storedAt()).toBeNull();

  // Closing the tile at the end does not store the end as where to resume.
  await openFromMenu(main, /^Close the video/);
  await expect(main.locator('[data-key="artifact:youtube-1"]')).toHaveCount(0);
  await expect.poll(() => ytCalls(main)).toContain('destroy');
  expect(await storedAt()).toBeNull();
  const reported = (await fake.requests()).filter((r) => r.path === '/api/velu/video/position').map((r) => (r.json as any)?.seconds);
  expect(reported).not.toContain(300);
});

// Answers the account's Spotify state in the page's command channel; everything else goes on to
// the application.
async function fakeSpotifyAccount(page: Page) {
  await page.routeWebSocket(/\/ipc\?/, (ws: WebSocketRoute) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      const msg = JSON.parse(String(m));
      if (msg.cmd === 'spotify_status') ws.send(JSON.stringify({ id: msg.id, ok: true, value: { configured: true, logged_in: true, display_name: 'Tester', premium: true } }));
      else if (msg.cmd === 'spotify_access_token') ws.send(JSON.stringify({ id: msg.id, ok: true, value: 'fake-access' }));
      else server.send(m);
    });
    server.onMessage((m) => ws.send(m));
  });
}

interface ApiCall {
  method: string;
  path: string;
  body: any;
  auth: string | null;
}

async function fakeWebApi(page: Page, player: () => unknown): Promise<ApiCall[]> {
  const calls: ApiCall[] = [];
  await page.route('https://api.spotify.com/v1/**', async (r) => {
    const req = r.request();
    const url = new URL(req.url());
    calls.push({ method: req.method(), path: url.pathname.replace('/v1', '') + url.search, body: req.postDataJSON?.() ?? null, auth: req.headers()['authorization'] ?? null });
    if (req.method() === 'GET' && url.pathname === '/v1/me/player') return r.fulfill({ json: player() });
    return r.fulfill({ status: 204 });
  });
  return calls;
}

test('Spotify: without an app set up the tile asks for sign-in', async ({ page, openWindow, signIn, shot }) => {
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Spotify/);
  const tile = main.locator('.inf-pane.spotify');
  await expect(tile.locator('.sp-login-text')).toHaveText('no Spotify app is set up yet — Settings → Spotify');
  await expect(tile.getByRole('button', { name: 'Sign in to Spotify' })).toBeVisible();
  await expect(tile).toContainText("Needs a Spotify app's Client ID in Settings → Spotify, and Premium to play here.");
  await shot(main, 'media-spotify-signin');
});

test('Spotify: with no protected media the tile says so and remote-controls the other device', async ({ page, openWindow, signIn, shot }) => {
  await page.addInitScript(() => {
    (navigator as any).requestMediaKeySystemAccess = () => Promise.reject(new Error('no key system'));
  });
  await fakeSpotifyAccount(page);
  const calls = await fakeWebApi(page, () => ({
    is_playing: true, progress_ms: 8000, device: { name: 'Kitchen speaker' },
    item: { name: 'Far Song', duration_ms: 180000, artists: [{ name: 'The Band' }], album: { name: 'Album', images: [] } },
  }));
  let sdkAsked = false;
  await page.route('https://sdk.scdn.co/**', (r) => {
    sdkAsked = true;
    return r.abort();
  });
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Spotify/);
  const tile = main.locator('.inf-pane.spotify');
  await expect(tile.locator('.sp-notice')).toContainText('Spotify would not start a player here');
  await expect(tile.locator('.sp-track')).toHaveText('Far Song');
  await expect(tile.locator('.sp-elsewhere')).toHaveText('playing on Kitchen speaker — this tile is the remote');
  expect(sdkAsked).toBe(false);
  expect(calls[0]).toMatchObject({ method: 'GET', path: '/me/player', auth: 'Bearer fake-access' });
  await shot(main, 'media-spotify-remote');

  await tile.getByRole('button', { name: 'Next' }).click();
  await expect.poll(() => calls.some((c) => c.method === 'POST' && c.path === '/me/player/next')).toBe(true);
  // Eight seconds in, "previous" goes back to the start of the track.
  await tile.getByRole('button', { name: 'Previous' }).click();
  await expect.poll(() => calls.some((c) => c.method === 'PUT' && c.path === '/me/player/seek?position_ms=0')).toBe(true);
  expect(calls.some((c) => c.path === '/me/player/previous')).toBe(false);
  await tile.getByRole('button', { name: 'Pause' }).click();
  await expect.poll(() => calls.some((c) => c.method === 'PUT' && c.path === '/me/player/pause')).toBe(true);
  await tile.getByRole('button', { name: 'Louder' }).click();
  await expect.poll(() => calls.some((c) => c.method === 'PUT' && c.path === '/me/player/volume?volume_percent=60')).toBe(true);
});

// A stand-in for Spotify's Web Playback SDK: the player connects and reports a device at once.
const FAKE_SDK = `
window.Spotify = { Player: function (opts) {
  const listeners = {};
  window.__sp = { name: opts.name, volume: opts.volume, calls: [] };
  Object.assign(this, {
    addListener(ev, cb) { listeners[ev] = cb; return true; },
    connect() {
      opts.getOAuthToken((t) => { window.__sp.token = t; });
      setTimeout(() => listeners.ready && listeners.ready({ device_id: 'dev-1' }), 10);
      return Promise.resolve(true);
    },
    disconnect() { window.__sp.calls.push('disconnect'); },
    resume() { window.__sp.calls.push('resume'); return Promise.resolve(); },
    pause() { window.__sp.calls.push('pause'); return Promise.resolve(); },
    seek(ms) { window.__sp.calls.push('seek:' + ms); return Promise.resolve(); },
    setVolume(v) { window.__sp.calls.push('volume:' + v); return Promise.resolve(); },
    nextTrack() { window.__sp.calls.push('next'); return Promise.resolve(); },
    previousTrack() { window.__sp.calls.push('previous'); return Promise.resolve(); },
    getCurrentState() { return Promise.resolve(null); },
    togglePlay() { return Promise.resolve(); },
  });
} };
window.onSpotifyWebPlaybackSDKReady();
`;

test('Spotify: where a player can start, it becomes the device and plays the tile\'s target there', async ({ page, openWindow, signIn, fake }) => {
  await page.addInitScript(() => {
    (navigator as any).requestMediaKeySystemAccess = () => Promise.resolve({});
  });
  await fakeSpotifyAccount(page);
  const calls = await fakeWebApi(page, () => null);
  await page.route('https://sdk.scdn.co/spotify-player.js', (r) => r.fulfill({ contentType: 'text/javascript', body: FAKE_SDK }));
  await fake.setState({ artifacts: [{ id: 'spotify-1', text: 'https://open.spotify.com/album/abc123' }] });
  const main = await signedIn(page, openWindow, signIn);
  const tile = main.locator('.inf-pane.spotify');
  await expect(tile.locator('.sp-track')).toHaveText('nothing playing');
  await expect.poll(() => main.evaluate(() => ({ ...(window as any).__sp, calls: undefined }))).toMatchObject({ name: 'Quorvane', volume: 0.5, token: 'fake-access' });
  await expect.poll(() => calls.find((c) => c.method === 'PUT' && c.path === '/me/player')?.body).toEqual({ device_ids: ['dev-1'], play: false });
  await expect.poll(() => calls.find((c) => c.path === '/me/player/play?device_id=dev-1')?.body).toEqual({ context_uri: 'spotify:album:abc123' });
  // Nothing plays elsewhere, so the controls drive the player in the page.
  await tile.getByRole('button', { name: 'Next' }).click();
  await expect.poll(() => main.evaluate(() => (window as any).__sp.calls)).toContain('next');
  await tile.getByRole('button', { name: 'Quieter' }).click();
  await expect.poll(() => main.evaluate(() => (window as any).__sp.calls)).toContain('volume:0.4');
});

test('music: the Music folder opens, a track plays, search and sub-folders work', async ({ page, openWindow, signIn, app, shot }) => {
  // Long enough that the track still plays when a busy machine gets round to looking at the
  // player: a track that has ended shows "play" again.
  const music = writeMusicFolder(join(app.dir, '..', 'home'), 60);
  const main = await signedIn(page, openWindow, signIn);
  await openFromMenu(main, /^\+ Music/);
  const tile = main.locator('.inf-pane.audio');
  await expect(tile.locator('.music-places button.on')).toHaveText('Music');
  await expect(tile.locator('.music-dir')).toHaveText(music);
  await expect(tile.locator('.music-track .music-title')).toHaveText(['01 First Light', '02 Second Wind']);
  await expect(tile.locator('.music-folder')).toHaveText('▸ Live');
  await tile.locator('.music-track', { hasText: 'Second Wind' }).click();
  await expect(tile.locator('.music-now-title')).toHaveText('02 Second Wind');
  await expect(tile.getByRole('button', { name: 'pause' })).toBeVisible();
  await expect(tile.locator('.pane-name')).toHaveText('02 Second Wind');
  await shot(main, 'media-music');
  // Under 5 s in, "previous" plays the one before.
  await tile.getByRole('button', { name: 'previous' }).click();
  await expect(tile.locator('.music-now-title')).toHaveText('01 First Light');
  // Searching reaches the tracks below the folder.
  await tile.locator('.music-search').fill('encore');
  await expect(tile.locator('.music-track .music-title')).toHaveText(['Encore']);
  await tile.locator('.music-search').fill('nothing like it');
  await expect(tile.locator('.music-none')).toHaveText('Nothing here by that name.');
  await tile.locator('.music-search').fill('');
  await tile.locator('.music-folder', { hasText: 'Live' }).click();
  await expect(tile.locator('.music-dir')).toHaveText(join(music, 'Live'));
  await tile.getByRole('button', { name: 'Up one folder' }).click();
  await expect(tile.locator('.music-dir')).toHaveText(music);
});
