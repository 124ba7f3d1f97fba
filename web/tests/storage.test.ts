// What the pages keep on this machine belongs to the account that kept it: every key the pages
// write, under two accounts, the move of what was kept before keys carried the account, and the
// queues that must reach only the account that made them.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { HabitSync } from '../src/coach/tools/habitSync';
import { readNotes, writeNotes } from '../src/coach/notepad';
import { SoundEngine, type SoundBackend } from '../src/sound/engine';
import { readUnsent, sfxVolume, storeVolume } from '../src/sound/settings';
import {
  ACCOUNT_KEY, accountOf, clearAccount, currentAccount, keyStore, MOVED_KEY, readKey, readSessionKey, setAccount, writeKey, writeSessionKey,
} from '../src/storage';
import { loadAgents, updateAgents } from '../src/tiles/agents/agents';
import { RawStorage } from './helpers';

const A = 'http://platform.test anna@example.test';
const B = 'http://platform.test ben@example.test';

let local: RawStorage;
let session: RawStorage;
beforeEach(() => {
  local = new RawStorage();
  session = new RawStorage();
  local.setItem(MOVED_KEY, '1');
  (globalThis as { localStorage?: unknown }).localStorage = local;
  (globalThis as { sessionStorage?: unknown }).sessionStorage = session;
});

// Every key the pages write, with the expression the source writes it by (see the check below).
const KEYS: { key: string; via: string; session?: boolean }[] = [
  { key: 'qv.agents.v1', via: 'AGENTS_KEY' },
  { key: 'qv.agentNotes.v1', via: 'NOTES_KEY' },
  { key: 'qv.agentNotesOpen', via: 'NOTES_OPEN_KEY' },
  { key: 'agentVoiceId:agent-1', via: 'agentVoiceKey(id' },
  { key: 'tbx-sfx-enabled', via: 'ENABLED_KEY' },
  { key: 'tbx-sfx-volume', via: 'VOLUME_KEY' },
  { key: 'tbx-sfx-variant-done', via: 'variantKey(slot' },
  { key: 'tbx-sfx-prompt-done', via: 'promptKey(slot' },
  { key: 'tbx-sfx-unsent', via: 'UNSENT_KEY' },
  { key: 'tbx-velu-muted', via: 'KEYS.muted' },
  { key: 'tbx-velu-listen', via: 'KEYS.listen' },
  { key: 'tbx-velu-listen', via: 'KEYS.listen', session: true },
  { key: 'tbx-velu-require-execute', via: 'KEYS.requireExecute' },
  { key: 'tbx-velu-output', via: 'KEYS.output' },
  { key: 'tbx-velu-kw-velu', via: 'KEYS.keyword(name' },
  { key: 'tbx-velu-last-spoken', via: 'KEYS.lastSpoken' },
  { key: 'maroq-alert-last', via: 'ALERT_KEY' },
  { key: 'maroq-alert-last-seen', via: "ALERT_KEY + '-seen'" },
  { key: 'bw-notify-done', via: 'SWITCH_KEYS[which]' },
  { key: 'bw-theme', via: 'THEME_KEY' },
  { key: 'tbx-spaceship-seen', via: 'FIRST_RUN_KEY' },
  { key: 'tbx-canvas-auto-chat', via: 'AUTO_CHAT_KEY' },
  { key: 'tbx-canvas-bg', via: 'BG_KEY' },
  { key: 'tbx-canvas-blur', via: 'BLUR_KEY' },
  { key: 'tbx-canvas-screens', via: 'SCREENS_KEY' },
  { key: 'qv.system.pending.v1', via: 'PENDING_KEY' },
  { key: 'tbx-icon-gen-bg', via: 'ICON_GEN_BG_KEY' },
  { key: 'qv.onetrack.v1', via: 'ONETRACK_KEY' },
  { key: 'qv.videoPositions.v1', via: 'POSITIONS_KEY' },
  { key: 'ms-best-times-v1', via: 'BEST_KEY' },
  { key: 'ms-sound-enabled-v1', via: 'SOUND_KEY' },
  { key: 'files-mode-v1', via: "'files-mode-v1'" },
  { key: 'files-pinned-v1', via: "'files-pinned-v1'" },
  { key: 'files-tags-v1', via: "'files-tags-v1'" },
  { key: 'files-recents-v1', via: "'files-recents-v1'" },
  // The coach page: its own choices and how the person is known, through its key store.
  { key: 'klyme.tile.tab.v1', via: 'store.setItem' },
  { key: 'klyme.insight.discordId.v1', via: 'store.setItem' },
  // The coach's tools, per identity inside the account.
  { key: 'klyme-identity:p1/klyme.habits.v1', via: 'store.setItem' },
  { key: 'klyme-identity:p1/klyme.habits.queue.v1', via: 'store.setItem' },
  { key: 'klyme-identity:p1/klyme.reminder.clips.v1', via: 'store.setItem' },
];

describe('every key the pages write, under two accounts', () => {
  it.each(KEYS.map((k) => [k.key + (k.session ? ' (this window only)' : ''), k] as const))('%s', (_, { key, session: win }) => {
    const read = win ? readSessionKey : readKey;
    const write = win ? writeSessionKey : writeKey;
    setAccount(A);
    write(key, 'anna');
    setAccount(B);
    expect(read(key)).toBeNull();
    write(key, 'ben');
    clearAccount();
    // Signed out, nothing is read and nothing is kept.
    expect(read(key)).toBeNull();
    write(key, 'nobody');
    setAccount(A);
    expect(read(key)).toBe('anna');
    setAccount(B);
    expect(read(key)).toBe('ben');
    // Stored only under an account: the bare key is nowhere.
    for (const s of [local, session]) {
      expect(s.getItem(key)).toBeNull();
      for (const k of s.m.keys()) expect(k === ACCOUNT_KEY || k === MOVED_KEY || k.startsWith('qv@'), k).toBe(true);
    }
  });

  // The table is every key: a page writing a key it does not list, or using the browser's storage
  // past the storage module, fails here.
  it('lists every key a page writes, and no page uses the browser storage directly', () => {
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.tsx?$/.test(name)) files.push(p);
      }
    };
    const root = join(__dirname, '..', 'src');
    walk(root);
    const vias = new Set(KEYS.map((k) => k.via));
    const unlisted: string[] = [];
    const direct: string[] = [];
    for (const f of files) {
      if (f === join(root, 'storage.ts')) continue;
      const text = readFileSync(f, 'utf8');
      for (const m of text.matchAll(/\b(?:writeKey|writeSessionKey|keepKey)\(([^,)]*)/g)) if (!vias.has(m[1].trim())) unlisted.push(`${f}: ${m[1]}`);
      if (/\b(?:localStorage|sessionStorage|indexedDB)\b/.test(text)) direct.push(f);
    }
    expect(unlisted).toEqual([]);
    expect(direct).toEqual([]);
  });
});

describe('the account', () => {
  it.each([
    ['an e-mail, lower-cased, the address without its slash', 'https://p.test/', { email: 'Anna@Example.test', username: 'anna' }, 'https://p.test anna@example.test'],
    ['a user name without an e-mail', 'https://p.test', { email: null, username: 'anna' }, 'https://p.test anna'],
    ['the same person on another platform is another account', 'https://q.test', { email: 'anna@example.test' }, 'https://q.test anna@example.test'],
    ['no identity at all is "user", as the sign-in names it', 'https://p.test', { name: 'Anna' }, 'https://p.test user'],
    ['an array is "user" too', 'https://p.test', ['anna'], 'https://p.test user'],
  ])('%s', (_, base, me, want) => {
    expect(accountOf(base, me)).toBe(want);
  });

  it('what was kept before keys carried the account moves to the first account, once, and is not lost', () => {
    local.removeItem(MOVED_KEY);
    local.setItem('qv.agents.v1', JSON.stringify([{ id: 'agent-1', name: 'Scout', prompt: 'secret' }]));
    local.setItem('tbx-sfx-unsent', JSON.stringify({ volume: 0.5 }));
    session.setItem('tbx-velu-listen', '0');
    setAccount(A);
    expect(loadAgents().map((a) => a.name)).toEqual(['Klyme', 'Scout']);
    expect(readUnsent()).toEqual({ volume: 0.5 });
    expect(readSessionKey('tbx-velu-listen')).toBe('0');
    expect(local.getItem('qv.agents.v1')).toBeNull();
    setAccount(B);
    expect(loadAgents().map((a) => a.name)).toEqual(['Klyme']);
    expect(readUnsent()).toEqual({});
    // A later bare key (an older page still open) is not handed to anyone.
    local.setItem('qv.agents.v1', '[]');
    setAccount(A);
    expect(loadAgents().map((a) => a.name)).toEqual(['Klyme', 'Scout']);
  });

  it('the coach page opened on its own keeps its data apart from every account', () => {
    const alone = keyStore('klyme-identity:p1/', true);
    alone.setItem('klyme.habits.v1', 'ticks');
    setAccount(A);
    expect(keyStore('klyme-identity:p1/', true).getItem('klyme.habits.v1')).toBeNull();
    expect(readKey('klyme-identity:p1/klyme.habits.v1')).toBeNull();
    clearAccount();
    expect(alone.getItem('klyme.habits.v1')).toBe('ticks');
    // The application's own pages keep nothing without an account.
    expect(() => keyStore('klyme-identity:p1/').setItem('klyme.habits.v1', 'x')).toThrow();
  });

  it("agents, their prompts and notes of one account are another's never", () => {
    setAccount(A);
    const [, scout] = updateAgents({ kind: 'save', agent: { id: 'agent-1', name: 'Scout', prompt: 'private' }, isNew: true });
    writeNotes(scout.id, 'my notes');
    setAccount(B);
    expect(loadAgents().map((a) => a.id)).toEqual(['klyme']);
    expect(readNotes(scout.id)).toBe('');
    setAccount(A);
    expect(readNotes(scout.id)).toBe('my notes');
  });
});

describe('queues reach only the account that made them', () => {
  function soundBackend(): SoundBackend & { puts: unknown[] } {
    const puts: unknown[] = [];
    const ok = () => Promise.resolve(null);
    return {
      puts,
      sfxLocal: () => Promise.resolve([]),
      sfxRead: () => Promise.resolve(''),
      sfxSync: ok,
      sfxSettingsGet: () => Promise.resolve({ volume: 0.9 }),
      sfxSettingsPut: (s: unknown) => {
        puts.push(s);
        return ok();
      },
      sfxGenerate: ok,
      sfxReset: ok,
    };
  }

  it("unsent sound words of one account are not sent, nor adopted, under another; they go when it is back", async () => {
    const b = soundBackend();
    const e = new SoundEngine({ backend: b, now: () => 0, createContext: () => null as unknown as AudioContext, fetchBytes: async () => new ArrayBuffer(0) });
    setAccount(A);
    storeVolume(0.3);
    local.setItem('qv@' + encodeURIComponent(A) + '/tbx-sfx-unsent', JSON.stringify({ volume: 0.3 }));
    clearAccount();
    expect(await e.pushSettings()).toBe(false);
    setAccount(B);
    await e.sync();
    expect(b.puts).toEqual([]);
    expect(sfxVolume()).toBe(0.9);
    setAccount(A);
    expect(sfxVolume()).toBe(0.3);
    await e.sync();
    expect(b.puts).toHaveLength(1);
    expect((b.puts[0] as { volume: number }).volume).toBe(0.3);
  });

  it("the coach's habit ticks of one identity are neither shown to nor sent for another", async () => {
    setAccount(A);
    const sent: string[] = [];
    const request = (who: string) => async (_m: string, path: string) => {
      sent.push(who + ' ' + path);
      return { ok: false, status: 0, network: 'offline' } as never;
    };
    const first = new HabitSync(keyStore('klyme-identity:p1/'), request('p1'), () => '2026-01-01T00:00:00Z', 'p1');
    const habit = Object.keys(first.state.habits ?? {})[0] ?? 'h';
    first.apply({ kind: 'toggle', habit, game: 0, next: true });
    await first.flush();
    const ticks = JSON.stringify(first.state);
    const second = new HabitSync(keyStore('klyme-identity:p2/'), request('p2'), () => '2026-01-01T00:00:00Z', 'p2');
    expect(JSON.stringify(second.state)).not.toBe(ticks);
    expect(second.queue).toEqual([]);
    await second.flush();
    expect(sent.every((s) => s.startsWith('p1 '))).toBe(true);
    expect(currentAccount()).toBe(A);
  });
});
