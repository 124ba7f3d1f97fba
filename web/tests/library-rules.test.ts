import { describe, expect, it } from 'vitest';
import {
  autoUpdates,
  barText,
  canOpenWeb,
  cardStatus,
  emptyText,
  formatBytes,
  installedVersion,
  isAppRunning,
  isWebShortcut,
  pickAsset,
  progressLabel,
  visibleProjects,
  webPageInstalled,
  agentSignedIn,
  iconPoll,
  iconUrlFor,
  notSignedIn,
  providerLabel,
  type Asset,
} from '../src/tiles/library/rules';

const A = (filename: string, platform?: string, sha256?: string): Asset => ({ filename, platform, sha256, size: 10 });
const SHA = 'ab'.repeat(32);

describe('the asset a card installs', () => {
  it.each([
    ['no release', null, null],
    ['no assets', { version: '1', assets: [] }, null],
    ['AppImage in any case before a marked zip', { version: '1', assets: [A('app.zip', 'linux-x64'), A('App.APPIMAGE')] }, 'App.APPIMAGE'],
    ['a name without extension', { version: '1', assets: [A('notes.txt'), A('mytool')] }, 'mytool'],
    ['marked linux-x64 when no executable name', { version: '1', assets: [A('a.zip', 'windows-x64'), A('b.tar.gz', 'linux-x64')] }, 'b.tar.gz'],
    ['else the first', { version: '1', assets: [A('a.zip'), A('b.zip')] }, 'a.zip'],
  ])('%s', (_n, release, want) => {
    expect(pickAsset(release as never)?.filename ?? null).toBe(want);
  });
});

describe('card status', () => {
  it.each([
    [null, '1.0', 'none'],
    [{ version: '1.0' }, null, 'install'],
    [{ version: '1.10.0' }, '1.2.0', 'update'],
    [{ version: '1.2.0' }, '1.3.0', 'update'],
    [{ version: '1.2.0' }, '1.2.0', 'current'],
  ])('release %j installed %j -> %s', (release, installed, want) => {
    expect(cardStatus(release, installed)).toBe(want);
  });

  it('the launcher card without a record counts its own version as installed', () => {
    expect(installedVersion(undefined, true, '0.4.2')).toBe('0.4.2');
    expect(installedVersion(undefined, false, '0.4.2')).toBeNull();
    expect(installedVersion({ version: '1' }, true, '0.4.2')).toBe('1');
  });

  it.each([
    ['page installed', { name: 'p', html: 'index.html' }, { version: '1', files: ['/x/y/index.html'] }, true, true],
    ['page under a backslash path', { name: 'p', html: 'index.html' }, { version: '1', files: ['C:\\x\\index.html'] }, true, true],
    ['other page', { name: 'p', html: 'index.html' }, { version: '1', files: ['/x/my-index.html'] }, false, false],
    ['web app installed', { name: 'p', web: 'https://p' }, { version: '1', files: [] }, false, true],
    ['web app not installed', { name: 'p', web: 'https://p' }, undefined, false, false],
  ])('%s', (_n, project, installed, page, web) => {
    expect(webPageInstalled(project, installed)).toBe(page);
    expect(canOpenWeb(project, installed)).toBe(web);
  });

  it('a web shortcut has a web address, no page and no executable', () => {
    expect(isWebShortcut({ name: 'p', web: 'https://p' }, null)).toBe(true);
    expect(isWebShortcut({ name: 'p', web: 'https://p', html: 'i.html' }, null)).toBe(false);
    expect(isWebShortcut({ name: 'p', web: 'https://p' }, A('x'))).toBe(false);
  });
});

describe('sizes and progress', () => {
  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [512, '512 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [3 * 1024 ** 4, '3.0 TB'],
  ])('%j -> %s', (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });
  it.each([
    [50, 100, '50% 50 B / 100 B'],
    [150, 100, '100% 150 B / 100 B'],
    [2048, 0, '… 2.0 KB'],
  ])('%i of %i -> %s', (r, t, want) => {
    expect(progressLabel(r, t)).toBe(want);
  });
});

describe('filter and bar', () => {
  const projects = [
    { name: 'alpha', description: 'a chess engine' },
    { name: '__web__' },
    { name: 'beta', description: null },
  ];
  it.each([
    ['', ['alpha', 'beta']],
    ['  ', ['alpha', 'beta']],
    ['*', ['alpha', 'beta']],
    ['CHESS', ['alpha']],
    [' bet ', ['beta']],
    ['web', []],
  ])('filter %j', (f, want) => {
    expect(visibleProjects(projects, f).map((p) => p.name)).toEqual(want);
  });
  it.each([
    [1, '', { visible: 0, scrolls: false }, '1 project'],
    [2, '*', { visible: 0, scrolls: false }, '2 projects'],
    [3, 'Chess', { visible: 2, scrolls: true }, '3 projects matching “Chess” · 2 on screen — scroll for the rest'],
    [3, '', { visible: 0, scrolls: true }, '3 projects'],
  ])('%i %j %j', (n, f, rows, want) => {
    expect(barText(n, f, rows)).toBe(want);
  });
  it('empty texts', () => {
    expect(emptyText(0, '')).toBe('No projects yet.');
    expect(emptyText(4, 'zz')).toBe('Nothing matches “zz”.');
  });
});

describe('installs', () => {
  it.each([
    ['app-running: tool is open', true],
    ['Access is denied. (OS error 5)', true],
    ['os error 32', true],
    ['disk full', false],
  ])('%s running=%s', (e, want) => {
    expect(isAppRunning(e)).toBe(want);
  });

  const base = { autoUpdate: true, isSelf: false, busy: false, dialogOpen: false, status: 'update' as const, asset: A('tool', undefined, SHA), tried: false };
  it.each([
    ['eligible', {}, true],
    ['switched off', { autoUpdate: false }, false],
    ['the launcher itself', { isSelf: true }, false],
    ['busy', { busy: true }, false],
    ['restart dialog open', { dialogOpen: true }, false],
    ['already tried this version', { tried: true }, false],
    ['not an update', { status: 'install' as const }, false],
    ['no asset', { asset: null }, false],
    ['no digest', { asset: A('tool') }, false],
    ['a digest that is not SHA-256', { asset: A('tool', undefined, 'abc') }, false],
  ])('%s', (_n, patch, want) => {
    expect(autoUpdates({ ...base, ...patch })).toBe(want);
  });
});

import { deleteConfirmed, killedText } from '../src/tiles/library/rules';

describe('project settings', () => {
  it.each([
    ['demo', true],
    ['demo ', true],
    ['  demo', true],
    ['Demo', false],
    ['dem', false],
    ['', false],
  ])('typed %j confirms deleting demo: %s', (typed, want) => {
    expect(deleteConfirmed(typed, 'demo')).toBe(want);
  });
  it.each([
    [0, '0 terminals killed.'],
    [1, '1 terminal killed.'],
    [3, '3 terminals killed.'],
  ])('%i -> %s', (n, want) => {
    expect(killedText(n)).toBe(want);
  });
});

describe('project settings: icons and agent sign-in', () => {
  it.each([
    ['no sign-in needed', 'HTTP 500: boom', null],
    ['the default provider', 'not_signed_in', 'claude-code'],
    ['a named provider', 'agent: not_signed_in:codex please sign in', 'codex'],
    ['a colon with nothing after it', 'not_signed_in: later', 'claude-code'],
  ])('%s', (_n, text, want) => expect(notSignedIn(text)).toBe(want));

  it.each([
    ['claude-code', 'Claude Code'],
    ['codex', 'Codex'],
    ['gemini-cli', 'gemini-cli'],
  ])('provider %s reads %s', (p, want) => expect(providerLabel(p)).toBe(want));

  it.each([
    ['claude signed in', { auth: { claude: { loggedIn: true } } }, 'claude-code', true],
    ['codex asked, only claude signed in', { auth: { claude: { loggedIn: true } } }, 'codex', false],
    ['codex signed in', { auth: { codex: { loggedIn: true } } }, 'codex', true],
    ['stage done', { stage: 'done' }, 'codex', true],
    ['waiting for the page', { stage: 'url', url: 'https://x' }, 'claude-code', false],
  ])('agent signed in: %s', (_n, s, provider, want) => expect(agentSignedIn(s, provider)).toBe(want));

  it.each([
    ['running with a step', { state: 'running', step: 2, totalSteps: 5, stepLabel: 'cutting out' }, {
      kind: 'running',
      note: 'Step 2/5: cutting out — runs in the background (see Tasks in the top bar); you can close this window.',
    }],
    ['running without a label keeps the note', { state: 'running' }, { kind: 'running', note: null }],
    ['done', { state: 'done', detail: 'Icon committed.' }, { kind: 'done', note: 'Icon committed.' }],
    ['done without detail', { state: 'done' }, { kind: 'done', note: '' }],
    ['error', { state: 'error', detail: 'no GPU' }, { kind: 'error', error: 'no GPU' }],
    ['error without detail', { state: 'error' }, { kind: 'error', error: 'icon generation failed' }],
    ['no answer', null, { kind: 'running', note: null }],
  ])('icon task: %s', (_n, t, want) => expect(iconPoll(t)).toEqual(want));

  it('builds the icon address with the encoded name and stamp', () => {
    expect(iconUrlFor('http://h/dl/acme', 'my app', 42)).toBe('http://h/dl/acme/my%20app/icon?v=42');
    expect(iconUrlFor(null, 'x', 1)).toBeNull();
  });
});
