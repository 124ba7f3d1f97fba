// Web tiles in the real window keep each account's website data apart: a site's cookie and the
// values it stored while one person was signed in are neither sent to it nor shown to it under
// the next person (nor while nobody is signed in), and they are there again for the first
// person. Sign-out and sign-in happen in the same page, as a person does them, and close every
// web tile. A project's preview window follows the same boundary: it holds a platform session
// made from the account's sign-on code, closes on a change of account, and keeps its website
// data per account.
import { spawnSync } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { By, until } from 'selenium-webdriver';
import { STEP_MS } from '../support/processes';
import { expect, painted, pageCall, signIn, test } from './fixtures';

const ANNA = { id: 'anna-1', email: 'anna@example.test', name: 'Anna' };
const BEN = { id: 'ben-2', email: 'ben@example.test', name: 'Ben' };

// What the site saw: the cookie each page request carried, and the stored value each page read.
type Seen = { page: string; cookie: string; stored?: string };

// A loopback site: /set?who=X answers with a lasting cookie and stores X in the page's local
// storage; every page reports what it finds stored.
async function site(): Promise<{ url: string; server: Server; seen: Seen[] }> {
  const seen: Seen[] = [];
  const page = (set: string | null) =>
    '<!doctype html><html><body><h1>site</h1><script>' +
    (set ? `localStorage.setItem('who', ${JSON.stringify(set)});` : '') +
    "fetch('/report?stored=' + encodeURIComponent(localStorage.getItem('who') ?? 'none') + '&page=' + encodeURIComponent(location.pathname + location.search));" +
    '</script></body></html>';
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const cookie = req.headers.cookie ?? '';
    if (url.pathname === '/report') {
      const entry = [...seen].reverse().find((s) => s.page === url.searchParams.get('page') && s.stored === undefined);
      if (entry) entry.stored = url.searchParams.get('stored') ?? '';
      res.writeHead(204);
      res.end();
      return;
    }
    if (url.pathname === '/favicon.ico') {
      res.writeHead(404);
      res.end();
      return;
    }
    seen.push({ page: url.pathname + url.search, cookie });
    const who = url.searchParams.get('who');
    const headers: Record<string, string> = { 'content-type': 'text/html', 'cache-control': 'no-store' };
    if (url.pathname === '/set' && who) headers['set-cookie'] = `who=${who}; Max-Age=86400; Path=/`;
    res.writeHead(200, headers);
    res.end(page(url.pathname === '/set' ? who : null));
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as { port: number }).port;
  return { url: `http://127.0.0.1:${port}`, server, seen };
}

test("a web tile under the next account gets none of the first account's cookies or site storage", async ({ driver, fake }) => {
  test.setTimeout(180_000);
  const call = pageCall(driver);
  const s = await site();
  const tokenA = fake.token;
  const tokenB = tokenA + '-ben';
  let visits = 0;

  // Opens a web tile on `path` and answers what the site saw of that visit, once its page
  // reported.
  const visit = async (path: string): Promise<Seen> => {
    const page = `${path}${path.includes('?') ? '&' : '?'}v=${++visits}`;
    expect((await call('browser_open', { id: 'site', url: s.url + page, x: 40, y: 80, width: 400, height: 300 }))?.error).toBeUndefined();
    await driver.wait(async () => s.seen.some((e) => e.page === page && e.stored !== undefined), 60_000);
    return s.seen.find((e) => e.page === page)!;
  };
  // Whether the back end still holds the tile: navigating a closed one fails.
  const tileOpen = async () => (await call('browser_navigate', { id: 'site', url: s.url + '/still' }))?.error === undefined;
  const signInAs = async (token: string, me: object) => {
    await fake.control('token', { token });
    await fake.control('model', { me });
    expect((await call('save_token', { token }))?.error).toBeUndefined();
  };
  const signOut = async () => expect(await call('clear_token')).toBeNull();

  try {
    await fake.control('model', { me: ANNA });
    await signIn(driver, fake, 'none');

    // Anna: the site sets its cookie and stores her value.
    const annaSet = await visit('/set?who=anna');
    expect(annaSet.stored).toBe('anna');
    const annaAgain = await visit('/see');
    expect(annaAgain.cookie).toBe('who=anna');
    expect(annaAgain.stored).toBe('anna');

    // Signing out closes the tile; with nobody signed in a tile sees no stored site data.
    await signOut();
    expect(await tileOpen()).toBe(false);
    // The page shows the sign-in view and its canvas, going, closes every tile: only after that
    // is a tile the test's own (on a busy machine the page's close could end the next one).
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Sign in with Google']")), STEP_MS);
    await painted(driver);
    const nobody = await visit('/see');
    expect(nobody).toEqual({ page: nobody.page, cookie: '', stored: 'none' });

    // Ben signs in in the same page: the open tile closes, and his tile gets nothing of Anna's.
    await signInAs(tokenB, BEN);
    expect(await tileOpen()).toBe(false);
    const ben = await visit('/see');
    expect(ben).toEqual({ page: ben.page, cookie: '', stored: 'none' });
    const benSet = await visit('/set?who=ben');
    expect(benSet.cookie).toBe('');

    // Anna again (a change of account without signing out first): hers are back, Ben's are not.
    await signInAs(tokenA, ANNA);
    expect(await tileOpen()).toBe(false);
    const annaBack = await visit('/see');
    expect(annaBack.cookie).toBe('who=anna');
    expect(annaBack.stored).toBe('anna');

    // And Ben's for Ben.
    await signInAs(tokenB, BEN);
    const benBack = await visit('/see');
    expect(benBack.cookie).toBe('who=ben');
    expect(benBack.stored).toBe('ben');
  } finally {
    await call('browser_close', { id: 'site' }).catch(() => undefined);
    s.server.close();
  }
});

// The X windows of open preview windows (their title ends "dev preview"). xdotool ends with 1
// when nothing matches, and also when a window it was reading went meanwhile (other windows on
// the display come and go): only the first is an answer.
function previewWindows(): string[] {
  for (;;) {
    const r = spawnSync('xdotool', ['search', '--name', 'dev preview$'], { encoding: 'utf8' });
    if (r.status === 0) return r.stdout.trim().split('\n').filter(Boolean);
    if (r.status === 1 && !r.stdout.trim() && !r.stderr.trim()) return [];
    if (!r.stderr.includes('X Error')) throw new Error(`xdotool: ${r.status} ${r.stderr}`);
  }
}

test("a preview window closes on a change of account and the next account's gets none of the first's cookies", async ({ driver, fake }) => {
  test.setTimeout(180_000);
  const call = pageCall(driver);
  const tokenA = fake.token;
  const tokenB = tokenA + '-ben';
  // The platform's sign-on page, served on loopback: it keeps a session cookie named after the
  // code it was given, then tells the platform (the request carries the cookies it now holds).
  await fake.route({
    method: 'GET',
    path: '/sso',
    public: true,
    contentType: 'text/html',
    body:
      '<!doctype html><html><body><h1>preview</h1><script>' +
      "const code = new URLSearchParams(location.search).get('code');" +
      "document.cookie = 'session=' + code + '; Max-Age=86400; Path=/';" +
      "fetch('/signed-on?code=' + encodeURIComponent(code));" +
      '</script></body></html>',
  });
  await fake.route({ method: 'GET', path: '/signed-on', public: true, body: {} });
  const cookiesOf = async (path: string, query: string) =>
    (await fake.requests()).filter((r) => r.path === path && r.query.startsWith(query)).map((r) => r.headers.cookie ?? '');
  // Opens the preview with a sign-on code of `code`: what the sign-on page's load carried, once
  // the page kept its own cookie.
  const preview = async (code: string): Promise<string> => {
    await fake.route({ method: 'POST', path: '/api/sso-code', body: { code } });
    expect(await call('open_test_window', { project: 'demo' })).toBeNull();
    await driver.wait(async () => (await cookiesOf('/signed-on', `code=${code}`)).length > 0, 60_000);
    const loads = await cookiesOf('/sso', `code=${code}&`);
    expect(loads).toHaveLength(1);
    expect(await cookiesOf('/signed-on', `code=${code}`)).toEqual([`session=${code}`]);
    expect(previewWindows()).toHaveLength(1);
    return loads[0];
  };
  const closed = () => driver.wait(async () => previewWindows().length === 0, 20_000);
  const signInAs = async (token: string, me: object) => {
    await fake.control('token', { token });
    await fake.control('model', { me });
    expect((await call('save_token', { token }))?.error).toBeUndefined();
  };

  await fake.control('model', { me: ANNA });
  await signIn(driver, fake, 'none');

  // Anna's preview signs her in on the platform's pages and keeps its session cookie.
  expect(await preview('anna-code')).toBe('');

  // Signing out closes it; with nobody signed in no preview opens.
  expect(await call('clear_token')).toBeNull();
  await closed();
  expect((await call('open_test_window', { project: 'demo' }))?.error).toBeDefined();

  // Ben's preview, in the same page: a new window, sent none of Anna's session.
  await signInAs(tokenB, BEN);
  expect(await preview('ben-code')).toBe('');

  // Anna again without signing out first: Ben's preview closes, and hers has her session back.
  await signInAs(tokenA, ANNA);
  await closed();
  expect(await preview('anna-code-2')).toBe('session=anna-code');
});
