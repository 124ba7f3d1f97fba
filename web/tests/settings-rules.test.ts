import { describe, expect, it } from 'vitest';
import {
  KEY_NAME_TEXT,
  backupName,
  backupProgressText,
  checkSecret,
  chooseProvider,
  keyRows,
  readCatalog,
  readModelSettings,
  restoreArmed,
  restoredText,
  spotifyAccountChip,
  spotifyAccountText,
  taskTier,
  visibleTabs,
} from '../src/settings/rules';

const catalog = readCatalog({
  providers: [
    { id: 'anthropic', label: 'Anthropic', models: [{ id: 'big', label: 'Big' }, { id: 'small', label: 'Small' }] },
    { id: 'openai', label: 'OpenAI', models: [{ id: 'o1', label: 'O1' }, { id: 'small', label: 'Small too' }] },
    { id: 'other', label: 'Other', models: [{ id: 'x', label: 'X' }] },
  ],
  tasks: [
    { id: 'icon', label: 'Icons', defaultTier: 'easy' },
    { id: 'plan', label: 'Plans' },
    { id: 'odd', label: 'Odd', defaultTier: 'extreme' },
  ],
});
const settings = readModelSettings({
  tiers: { easy: { provider: 'anthropic', model: 'small' }, medium: { provider: 'anthropic', model: 'big' }, hard: { provider: 'openai', model: 'o1' } },
  tasks: { plan: 'hard', odd: 'nonsense' },
});

describe('models', () => {
  it.each([
    ['the new provider offers the same model id', 'easy', 'openai', 'small'],
    ['it does not: its first model', 'medium', 'openai', 'o1'],
    ['a provider with one model', 'hard', 'other', 'x'],
    ['back to a provider that has it', 'hard', 'anthropic', 'big'],
  ])('choosing a provider: %s', (_n, tier, provider, model) => {
    const next = chooseProvider(catalog, settings, tier, provider);
    expect(next.tiers[tier]).toEqual({ provider, model });
    // The other tiers and the tasks are untouched.
    for (const t of ['easy', 'medium', 'hard'].filter((x) => x !== tier)) expect(next.tiers[t]).toEqual(settings.tiers[t]);
    expect(next.tasks).toEqual(settings.tasks);
  });

  it.each([
    ['stored', 'plan', 'hard'],
    ['the default tier', 'icon', 'easy'],
    ['an unknown stored and default tier: medium', 'odd', 'medium'],
  ])('a task tier: %s', (_n, id, want) => {
    expect(taskTier(settings, catalog.tasks.find((t) => t.id === id)!)).toBe(want);
  });

  it('reads hostile answers as empty rather than failing', () => {
    expect(readCatalog(null)).toEqual({ providers: [], tasks: [] });
    expect(readCatalog({ providers: [{ label: 'no id' }, 7, { id: 'p', models: 'x' }] })).toEqual({
      providers: [{ id: 'p', label: 'p', models: [] }],
      tasks: [],
    });
    expect(readModelSettings({ tiers: { easy: 3 }, tasks: { a: 1, b: 'easy' } })).toEqual({
      tiers: { easy: { provider: '', model: '' } },
      tasks: { b: 'easy' },
    });
  });
});

describe('API keys', () => {
  it('lists the known keys in order, then the other stored names, once each', () => {
    const rows = keyRows(['ZED_KEY', 'OPENAI_API_KEY', 'ALPHA', 'ZED_KEY']);
    expect(rows.map((r) => [r.name, r.stored])).toEqual([
      ['ELEVENLABS_API_KEY', false],
      ['ANTHROPIC_API_KEY', false],
      ['GEMINI_API_KEY', false],
      ['OPENAI_API_KEY', true],
      ['ZED_KEY', true],
      ['ALPHA', true],
    ]);
    expect(rows[0]).toMatchObject({ label: 'ElevenLabs', hint: 'Sound effect generation — projects call sfx.sh to make audio.' });
  });

  it.each([
    ['a plain name', 'MY_KEY', ' secret ', { ok: true, name: 'MY_KEY', value: 'secret' }],
    ['a leading underscore', '_K', 'v', { ok: true, name: '_K', value: 'v' }],
    ['64 characters', 'A'.repeat(64), 'v', { ok: true, name: 'A'.repeat(64), value: 'v' }],
    ['65 characters', 'A'.repeat(65), 'v', { ok: false, message: KEY_NAME_TEXT }],
    ['a leading digit', '1KEY', 'v', { ok: false, message: KEY_NAME_TEXT }],
    ['a hyphen', 'MY-KEY', 'v', { ok: false, message: KEY_NAME_TEXT }],
    ['an empty name', '', 'v', { ok: false, message: KEY_NAME_TEXT }],
    ['a value of blanks: nothing at all', '1KEY', '   ', { ok: false, message: null }],
  ])('saving: %s', (_n, name, value, want) => {
    expect(checkSecret(name, value)).toEqual(want);
  });
});

describe('Spotify', () => {
  it.each([
    [{}, 'Signed out', /^The sign-in opens Spotify's own page/],
    [{ logged_in: true, display_name: 'Ana', premium: true }, 'Ana · Premium', /^Signed in\. A Spotify tile/],
    [{ logged_in: true, premium: false }, 'Signed in · no Premium', /^Signed in, but this account is not Premium/],
  ])('account row %#', (s, chip, text) => {
    expect(spotifyAccountChip(s)).toBe(chip);
    expect(spotifyAccountText(s)).toMatch(text);
  });
});

describe('backup', () => {
  it('names the archive by the UTC time without colons or T', () => {
    expect(backupName(new Date('2026-12-14T20:21:53.456Z'))).toBe('quorvane-backup-2026-12-14202153.tar.gz');
  });

  it.each([
    [0, 0, '0 B downloaded'],
    [1536, 0, '1.5 KB downloaded'],
    [512, 1024, '512 B downloaded (50%)'],
    [2047, 2048, '2.0 KB downloaded (100%)'],
  ])('progress %i of %i', (r, t, want) => expect(backupProgressText(r, t)).toBe(want));

  it.each([
    ['RESTORE', true],
    ['restore', false],
    [' RESTORE', false],
    ['RESTORE ', false],
    ['', false],
  ])('restore armed by %j: %s', (typed, want) => expect(restoreArmed(typed)).toBe(want));

  it('says what was restored', () => {
    expect(restoredText({ restored: ['database', 7, 'repos'], note: 'Restart the server.' })).toBe('Restored: database, repos. Restart the server.');
  });

  it('offers the Backup tab only to an administrator', () => {
    expect(visibleTabs(true)).toEqual(['general', 'models', 'themes', 'sounds', 'keys', 'spotify', 'backup']);
    expect(visibleTabs(false)).not.toContain('backup');
  });
});
