import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RETRY_FIRST_MS, RETRY_MAX_MS, SAVE_DELAY_MS, SoundEngine, type SoundBackend } from '../src/sound/engine';
import {
  adoptSettings, chosenTake, currentSettings, generationText, sfxEnabled, sfxVolume, storeExtraWords, storeVolume, type SoundSettings,
} from '../src/sound/settings';
import { SOUND_SLOTS } from '../src/sound/slots';
import { synthesize } from '../src/sound/synth';
import { fakeAudioContext, freshStorage, type MemoryStorage } from './helpers';

let store: MemoryStorage;
beforeEach(() => {
  store = freshStorage();
});

function backend(over: Partial<SoundBackend> = {}): SoundBackend & { log: string[] } {
  const log: string[] = [];
  const rec = (name: string, value: unknown = null) => (...a: unknown[]) => {
    log.push(`${name}(${a.map((x) => JSON.stringify(x)).join(',')})`);
    return Promise.resolve(value);
  };
  return {
    log,
    sfxLocal: rec('sfxLocal', []),
    sfxRead: rec('sfxRead', 'AAAA'),
    sfxSync: rec('sfxSync'),
    sfxSettingsGet: rec('sfxSettingsGet', {}),
    sfxSettingsPut: rec('sfxSettingsPut'),
    sfxGenerate: rec('sfxGenerate'),
    sfxReset: rec('sfxReset'),
    ...over,
  };
}

function engine(b: SoundBackend = backend()) {
  let t = 1000;
  const audio = fakeAudioContext();
  const fetched: string[] = [];
  const e = new SoundEngine({
    backend: b,
    now: () => t,
    createContext: () => audio.ctx,
    fetchBytes: async (url) => {
      fetched.push(url);
      return new ArrayBuffer(10);
    },
  });
  return { e, audio, fetched, advance: (ms: number) => (t += ms) };
}

describe('sound settings', () => {
  it.each([
    [null, 0.6],
    ['0.25', 0.25],
    ['1.5', 0.6],
    ['abc', 0.6],
    ['-0.1', 0.6],
    ['', 0.6],
  ])('volume stored as %s reads %s', (raw, want) => {
    if (raw !== null) store.setItem('tbx-sfx-volume', raw);
    expect(sfxVolume()).toBe(want);
  });

  it('clamps a stored volume', () => {
    expect(storeVolume(1.5)).toBe(1);
    expect(store.getItem('tbx-sfx-volume')).toBe('1');
    expect(storeVolume(-2)).toBe(0);
  });

  it('falls back to take a for a take the slot does not have', () => {
    store.setItem('tbx-sfx-variant-ms-flag', 'c');
    store.setItem('tbx-sfx-variant-done', 'c');
    expect(chosenTake('ms-flag')).toBe('a');
    expect(chosenTake('done')).toBe('c');
    expect(chosenTake('hover')).toBe('a');
  });

  it('builds generation texts with the extra words, cut to 300 characters', () => {
    expect(generationText('hover', 1)).toBe(SOUND_SLOTS[0].texts[1]);
    expect(generationText('ms-win', 3)).toBe(SOUND_SLOTS.find((s) => s.slot === 'ms-win')!.texts[0]);
    storeExtraWords('hover', '  deeper  ');
    expect(store.getItem('tbx-sfx-prompt-hover')).toBe('deeper');
    expect(generationText('hover', 0)).toBe(`${SOUND_SLOTS[0].texts[0]}, deeper`);
    storeExtraWords('hover', 'x'.repeat(400));
    const text = generationText('hover', 0);
    expect(text).toHaveLength(300);
    expect(text.startsWith(SOUND_SLOTS[0].texts[0] + ', xxx')).toBe(true);
    storeExtraWords('hover', '   ');
    expect(store.getItem('tbx-sfx-prompt-hover')).toBeNull();
  });

  it('round-trips the settings record kept with the account', () => {
    adoptSettings({ variants: { done: 'd', 'ms-boom': 'a', nope: 'b' }, prompts: { wait: 'softer' }, volume: 0.3, enabled: false });
    const s = currentSettings();
    expect(Object.keys(s.variants)).toHaveLength(11);
    expect(s.variants.done).toBe('d');
    expect(s.prompts).toEqual({ wait: 'softer' });
    expect(s.volume).toBe(0.3);
    expect(s.enabled).toBe(false);
  });
});

describe('sound engine', () => {
  it('keeps each slot to its minimum gap', async () => {
    const { e, audio, advance } = engine();
    expect(await e.play('hover')).toBe(true);
    advance(50);
    expect(await e.play('hover')).toBe(false);
    advance(30);
    expect(await e.play('hover')).toBe(true);
    expect(await e.play('done')).toBe(true);
    advance(500);
    expect(await e.play('done')).toBe(true);
    expect(audio.started).toHaveLength(4);
    expect(audio.started[0].gain).toBe(0.5);
  });

  it('stays silent when off unless forced', async () => {
    store.setItem('tbx-sfx-enabled', '0');
    const { e, audio } = engine();
    expect(await e.play('press')).toBe(false);
    expect(await e.play('press', { force: true })).toBe(true);
    expect(audio.started).toHaveLength(1);
  });

  it('plays the shipped take, or the generated one from the local cache, decoding each once', async () => {
    store.setItem('tbx-sfx-variant-done', 'b');
    const b = backend({ sfxLocal: () => Promise.resolve(['wait-a']) });
    const { e, fetched, audio, advance } = engine(b);
    await e.refreshLocal();
    await e.play('done');
    advance(1000);
    await e.play('done');
    await e.play('wait');
    expect(fetched).toEqual(['/sfx/done-b.mp3']);
    expect(b.log).toEqual(['sfxRead("wait","a")']);
    expect(audio.decoded).toBe(2);
  });

  it('synthesizes minesweeper clips without a generated take, long for a flood of more than 5', async () => {
    const { e, audio, fetched, advance } = engine();
    await e.play('ms-reveal', { weight: 6 });
    advance(100);
    await e.play('ms-reveal', { weight: 5 });
    advance(100);
    await e.play('ms-flag', { lifted: true });
    expect(fetched).toEqual([]);
    expect(audio.started.map((s) => s.buffer!.duration)).toEqual([0.34, 0.13, 0.18]);
  });

  it('regenerates takes one by one and stops at the first failure', async () => {
    const b = backend();
    const { e } = engine(b);
    const progress: string[] = [];
    await e.regenerate(['ms-boom', 'type'], (d, t) => progress.push(`${d}/${t}`));
    const gens = b.log.filter((l) => l.startsWith('sfxGenerate'));
    expect(gens).toHaveLength(6);
    expect(gens[0]).toBe(`sfxGenerate("ms-boom","a",${JSON.stringify(generationText('ms-boom', 0))},1)`);
    expect(gens[5]).toContain('"type","e"');
    expect(progress.at(-1)).toBe('6/6');
    expect(b.log.slice(-2)[0]).toBe('sfxLocal()');
    expect(b.log.at(-1)).toMatch(/^sfxSettingsPut/);

    let n = 0;
    const failing = backend({ sfxGenerate: () => (++n === 2 ? Promise.reject('HTTP 402: no credits') : Promise.resolve(null)) });
    await expect(engine(failing).e.regenerate(['hover'])).rejects.toBe('HTTP 402: no credits');
    expect(n).toBe(2);
  });

  it('syncs the account settings into storage and ignores failures', async () => {
    const b = backend({ sfxSettingsGet: () => Promise.resolve({ variants: { press: 'e' }, volume: 0.9, enabled: true }) });
    await engine(b).e.sync();
    expect(chosenTake('press')).toBe('e');
    expect(sfxVolume()).toBe(0.9);
    const broken = backend({ sfxSync: () => Promise.reject('x'), sfxLocal: () => Promise.reject('y'), sfxSettingsGet: () => Promise.reject('z') });
    await expect(engine(broken).e.sync()).resolves.toBeUndefined();
  });
});

describe('minesweeper synthesis', () => {
  it('is deterministic, bounded and fades to silence', () => {
    for (const slot of ['ms-reveal', 'ms-flag', 'ms-boom', 'ms-win']) {
      const a = synthesize(slot, true, false, 8000);
      const b = synthesize(slot, true, false, 8000);
      expect(a.left).toEqual(b.left);
      const peak = Math.max(...a.left.map(Math.abs), ...a.right.map(Math.abs));
      expect(peak).toBeGreaterThan(0.01);
      expect(peak).toBeLessThan(1);
      expect(a.left.at(-1)).toBeCloseTo(0, 3);
    }
    const planted = synthesize('ms-flag', false, false, 8000).left;
    const lifted = synthesize('ms-flag', false, true, 8000).left;
    expect(planted).not.toEqual(lifted);
    const win = synthesize('ms-win', false, false, 8000);
    expect(win.left).not.toEqual(win.right);
  });
});

describe('sound choices on their way to the account', () => {
  // A backend whose uploads answer in turn from `outcomes` (an error text fails it), and whose
  // account copy is `account`; `gate`, while set, holds every upload until it resolves.
  function account(copy: Record<string, unknown> = {}) {
    const puts: SoundSettings[] = [];
    const outcomes: (string | null)[] = [];
    const state: { gate: Promise<void> | null } = { gate: null };
    const b = backend({
      sfxSettingsGet: () => Promise.resolve(copy),
      sfxSettingsPut: async (s) => {
        puts.push(JSON.parse(JSON.stringify(s)));
        if (state.gate) await state.gate;
        const o = outcomes.shift() ?? null;
        if (o !== null) throw new Error(o);
        return null;
      },
    });
    return { b, puts, outcomes, state };
  }
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Every field the upload carries: how it is changed here, what it reads, and an older copy of it
  // on the account.
  const fields = [
    { field: 'detail words', set: (e: SoundEngine) => e.setExtraWords('hover', 'retro 8-bit'), read: () => currentSettings().prompts.hover, mine: 'retro 8-bit', older: { prompts: { hover: 'soft' } } },
    { field: 'a take', set: (e: SoundEngine) => e.chooseTake('press', 'c'), read: () => chosenTake('press'), mine: 'c', older: { variants: { press: 'b' } } },
    { field: 'the volume', set: (e: SoundEngine) => e.setVolume(0.3), read: () => sfxVolume(), mine: 0.3, older: { volume: 0.9 } },
    { field: 'the switch', set: (e: SoundEngine) => e.setEnabled(false), read: () => sfxEnabled(), mine: false, older: { enabled: true } },
  ];

  it.each(fields)('$field: sent a moment after the change, once', async ({ set, mine, read }) => {
    const a = account();
    const { e } = engine(a.b);
    set(e);
    set(e);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    expect(a.puts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.puts).toHaveLength(1);
    expect(read()).toBe(mine);
    expect(e.hasUnsent()).toBe(false);
  });

  it.each(fields)('$field: a failed upload leaves it unsent; the next start keeps it over the account’s older copy and sends it', async ({ set, read, mine, older }) => {
    const a = account(older);
    const first = engine(a.b).e;
    a.outcomes.push('HTTP 500: down');
    set(first);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(first.saveError).toBe('HTTP 500: down');
    // The page ends before the retry; another starts (a second window, or the next run).
    const next = engine(a.b).e;
    await next.sync();
    await vi.advanceTimersByTimeAsync(0);
    expect(read()).toBe(mine);
    expect(a.puts.at(-1)).toEqual(currentSettings());
    expect(next.hasUnsent()).toBe(false);
  });

  it('a failed upload says so and is tried again, 5 s later and then twice as long, until it is taken', async () => {
    const a = account();
    const { e } = engine(a.b);
    a.outcomes.push('HTTP 500: down', 'HTTP 502: bad gateway');
    const seen: (string | null)[] = [];
    e.watchSaving(() => seen.push(e.saveError));
    e.setExtraWords('hover', 'metallic');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(e.saveError).toBe('HTTP 500: down');
    await vi.advanceTimersByTimeAsync(RETRY_FIRST_MS);
    expect(a.puts).toHaveLength(2);
    expect(e.saveError).toBe('HTTP 502: bad gateway');
    await vi.advanceTimersByTimeAsync(2 * RETRY_FIRST_MS - 1);
    expect(a.puts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(a.puts).toHaveLength(3);
    expect(e.saveError).toBeNull();
    expect(seen).toEqual(['HTTP 500: down', 'HTTP 502: bad gateway', null]);
    expect(e.hasUnsent()).toBe(false);
    await vi.advanceTimersByTimeAsync(10 * RETRY_MAX_MS);
    expect(a.puts).toHaveLength(3);
  });

  // A refusal gets the same answer however often it is sent: it is said and not sent again until
  // the person changes something; a failure that may pass is tried again.
  it.each([
    ['HTTP 400: prompt too long', true],
    ['HTTP 422: unknown take', true],
    ['HTTP 413: too large', true],
    ['HTTP 500: down', false],
    ['HTTP 429: slow down', false],
    ['HTTP 408: request timeout', false],
    ['error sending request: operation timed out', false],
  ])('an upload failing with %j is refused: %s', async (error, refused) => {
    const a = account();
    const { e } = engine(a.b);
    a.outcomes.push(error);
    e.setExtraWords('hover', 'metallic');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(e.saveError).toBe(error);
    expect(e.saveRefused).toBe(refused);
    await vi.advanceTimersByTimeAsync(2 * RETRY_MAX_MS);
    expect(a.puts).toHaveLength(refused ? 1 : 2);
    expect(e.hasUnsent()).toBe(refused);
    if (!refused) return;
    // A change is sent again.
    e.setExtraWords('hover', 'metallic, shorter');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(a.puts).toHaveLength(2);
    expect(e.saveError).toBeNull();
    expect(e.saveRefused).toBe(false);
  });

  it('words typed while an upload is on its way go after it, so the account never ends with the older ones', async () => {
    const a = account();
    const { e } = engine(a.b);
    let open = () => {};
    a.state.gate = new Promise<void>((r) => (open = r));
    e.setExtraWords('hover', 'retro');
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    e.setExtraWords('hover', 'retro 8-bit');
    void e.pushSettings();
    a.state.gate = null;
    open();
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(a.puts.map((p) => p.prompts.hover)).toEqual(['retro', 'retro 8-bit']);
    expect(e.hasUnsent()).toBe(false);
  });

  it.each(['pagehide', 'beforeunload', 'hidden'])('the page ending (%s) sends what waits for its moment at once', async (how) => {
    const a = account();
    const { e } = engine(a.b);
    const win = new EventTarget() as EventTarget & { document: EventTarget & { visibilityState: string } };
    win.document = Object.assign(new EventTarget(), { visibilityState: 'visible' });
    e.installSaving(win as unknown as Window);
    e.setExtraWords('hover', 'softer');
    if (how === 'hidden') {
      win.document.visibilityState = 'hidden';
      win.document.dispatchEvent(new Event('visibilitychange'));
    } else win.dispatchEvent(new Event(how));
    expect(a.puts.map((p) => p.prompts.hover)).toEqual(['softer']);
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);
    expect(a.puts).toHaveLength(1);
  });
});
