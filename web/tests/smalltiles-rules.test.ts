import { freshStorage, TEST_ACCOUNT } from './helpers';
import { clearAccount, readKey, setAccount, writeKey } from '../src/storage';
import { beforeEach, describe, expect, it } from 'vitest';
import { agentVoiceKey, AGENTS_KEY, findAgent, KLYME, loadAgents, newAgentId, parseAgents, saveAgents, updateAgents } from '../src/tiles/agents/agents';
import { readAllNotes, readNotes, writeNotes } from '../src/coach/notepad';
import { ageText, readReading, sizeText, uptimeText } from '../src/tiles/diagnostics/rules';
import { blank, check, everyText, parseInterval, readOneTrack, setTask } from '../src/tiles/onetrack/rules';
import { Body as AgentsBody } from '../src/tiles/agents/index';
import type { TileBodyProps } from '../src/tiles/types';
import { toolStatus } from '../src/tiles/utilities/rules';

describe('OneTrack intervals', () => {
  it.each([
    ['1h 30m', 5400], ['2', 120], ['0', null], ['3s', 5], ['30s', 30], ['2h', 7200], ['90 minutes', 5400], ['1 hour 5 mins 10 secs', 3910],
    ['48h', 86400], ['soon', null], ['5x', null], ['', null],
  ])('%s', (text, want) => expect(parseInterval(text)).toBe(want));

  it.each([[5, '5 sec'], [900, '15 min'], [5400, '1 h 30 min'], [3605, '1 h 5 sec']])('every %i reads %s', (s, want) => expect(everyText(s)).toBe(want));

  it('a nudge missed while closed fires once, the next an interval later; a new day counts from 0', () => {
    let s = setTask(blank('2026-03-10'), 'Ship', 0);
    expect(s.nextAt).toBe(900_000);
    const late = check(s, 5_000_000, '2026-03-10');
    expect(late.fired).toBe(true);
    expect(late.state.nextAt).toBe(5_900_000);
    expect(late.state.fired).toBe(1);
    expect(check(late.state, 5_000_100, '2026-03-10').fired).toBe(false);
    s = readOneTrack(JSON.stringify({ ...late.state }), '2026-03-11');
    expect(s.fired).toBe(0);
    expect(check({ ...s, silenced: true }, 9e9, '2026-03-11').fired).toBe(false);
  });
});

describe('the agents list', () => {
  beforeEach(() => {
    freshStorage();
  });

  it('puts the coach first, keeps entries with an id and a name, and reads garbage as empty', () => {
    expect(parseAgents('not json')).toEqual([KLYME]);
    const list = parseAgents(JSON.stringify([{ id: ' a ', name: 'A', model: '  ' }, { id: 'klyme', name: 'Coach', prompt: 'p' }, { name: 'no id' }]));
    expect(list.map((a) => a.id)).toEqual(['klyme', 'a']);
    expect(list[0]).toMatchObject({ name: 'Coach', builtin: true });
    expect(list[1].model).toBeUndefined();
  });

  it('does not store the coach while it is the default, and finds agents with fallbacks', () => {
    saveAgents([KLYME, { id: 'agent-1', name: 'Scout', prompt: '' }]);
    expect(JSON.parse(readKey(AGENTS_KEY)!)).toEqual([{ id: 'agent-1', name: 'Scout', prompt: '' }]);
    const list = loadAgents();
    expect(findAgent(list).id).toBe('klyme');
    expect(findAgent(list, 'agent-1').name).toBe('Scout');
    expect(findAgent(list, 'gone').id).toBe('klyme');
    expect(findAgent([], 'x')).toEqual(KLYME);
  });

  it.each([
    [{ ...KLYME, name: 'Coachy' }, { agent: 'klyme', name: 'Coachy', prompt: undefined, model: undefined }],
    [KLYME, { agent: 'klyme', name: 'Klyme', prompt: undefined, model: undefined }],
    [{ id: 'agent-1', name: 'Scout', prompt: 'scout things', model: 'm' }, { agent: 'agent-1', name: 'Scout', prompt: 'scout things', model: 'm' }],
  ])('Open on %j opens a coach tile under its name', (agent, record) => {
    const opened: unknown[] = [];
    const body = AgentsBody as (p: TileBodyProps) => unknown;
    const el = body({ openTile: (kind: string, rec: unknown) => opened.push([kind, rec]), report: () => {} } as unknown as TileBodyProps);
    (el as { props: { onOpen(a: unknown): void } }).props.onOpen(agent);
    expect(opened).toEqual([['klyme', record]]);
  });

  it('a new agent gets an id no listed agent has, however the draw falls', () => {
    // The first draw repeats a listed id: a second one is made.
    const draws = [...Array(10).fill(0.5), ...Array(10).fill(0.1)];
    const taken = 'agent-' + 'i'.repeat(10);
    const id = newAgentId([KLYME, { id: taken, name: 'a', prompt: '' }], () => draws.shift()!);
    expect(id).toBe('agent-' + '3'.repeat(10));
    expect(new Set(Array.from({ length: 200 }, () => newAgentId([KLYME]))).size).toBe(200);
  });

  it('deleting an agent takes its notepad and its voice with it; a new agent reads none of them', () => {
    saveAgents([KLYME, { id: 'agent-1', name: 'Writer', prompt: '' }]);
    writeNotes('agent-1', 'private: the launch code');
    writeNotes('klyme', 'the coach keeps its own');
    writeKey(agentVoiceKey('agent-1'), 'voice-1');
    updateAgents({ kind: 'delete', id: 'agent-1' });
    expect(readAllNotes()).toEqual({ klyme: 'the coach keeps its own' });
    expect(readKey(agentVoiceKey('agent-1'))).toBeNull();
    const fresh = newAgentId(loadAgents());
    expect(fresh).not.toBe('agent-1');
    updateAgents({ kind: 'save', agent: { id: fresh, name: 'Reviewer', prompt: '' }, isNew: true });
    expect(readNotes(fresh)).toBe('');
  });

  it("a notepad left open after its agent was deleted, or after sign-out, writes nothing", () => {
    saveAgents([KLYME, { id: 'agent-1', name: 'Writer', prompt: '' }]);
    expect(writeNotes('agent-1', 'draft')).toBe(true);
    updateAgents({ kind: 'delete', id: 'agent-1' });
    // The open tile types on.
    expect(writeNotes('agent-1', 'draft, typed on')).toBe(false);
    expect(readAllNotes()).toEqual({});
    expect(writeNotes('klyme', 'the coach is always there')).toBe(true);
    clearAccount();
    writeNotes('klyme', 'typed after sign-out');
    setAccount(TEST_ACCOUNT);
    expect(readNotes('klyme')).toBe('the coach is always there');
  });

  it('an edit saved for an agent deleted meanwhile never lands on a new one made in another tile', () => {
    saveAgents([KLYME, { id: 'agent-1', name: 'Writer', prompt: '' }]);
    // One tile opens Writer's editor; another deletes Writer and makes Reviewer.
    const editing = { id: 'agent-1', name: 'Writer, edited', prompt: '' };
    updateAgents({ kind: 'delete', id: 'agent-1' });
    const reviewer = { id: newAgentId(loadAgents()), name: 'Reviewer', prompt: 'review' };
    updateAgents({ kind: 'save', agent: reviewer, isNew: true });
    updateAgents({ kind: 'save', agent: editing, isNew: false });
    expect(loadAgents().find((a) => a.id === reviewer.id)).toEqual(reviewer);
    expect(loadAgents().map((a) => a.name)).toEqual(['Klyme', 'Reviewer', 'Writer, edited']);
  });
});

describe('diagnostics', () => {
  it.each([[512, '512 B'], [1536, '1.5 KB'], [150 * 1024, '150 KB'], [1024 ** 3 * 7.5, '7.5 GB'], [1024 ** 5 * 2, '2048 TB']])('size %d reads %s', (b, want) =>
    expect(sizeText(b)).toBe(want),
  );
  it.each([[59, '0m'], [3 * 3600 + 120, '3h 2m'], [86400 + 3600, '1d 1h']])('uptime %i reads %s', (s, want) => expect(uptimeText(s)).toBe(want));
  it.each([[null, 'waiting…'], [1500, 'just now'], [45_000, '45s ago'], [300_000, '5m ago']])('age %s reads %s', (ms, want) => expect(ageText(ms)).toBe(want));

  it('an answer missing a member is not a reading; a reading without a disk has none', () => {
    const ok = { hostname: 'h', uptime: 1, cpu: { load: [1, 2, 3], cores: 2, busy: null }, memory: { total: 10, used: 5, available: 5 }, processes: [] };
    expect(readReading(ok)?.disk).toBeUndefined();
    expect(readReading(ok)?.cpu.busy).toBeNull();
    for (const k of ['hostname', 'uptime', 'cpu', 'memory', 'processes']) expect(readReading({ ...ok, [k]: undefined })).toBeNull();
    expect(readReading({ ...ok, cpu: { load: 1, cores: 2 } })).toBeNull();
  });
});

describe('the utilities shelf', () => {
  it.each([
    ['Full Backup', '', 'Full Backup'],
    ['Full Backup', '  ', 'Full Backup'],
    ['Full Backup', 'downloading 3 of 9', 'Full Backup · downloading 3 of 9'],
  ])('%s with status %j reads %j', (name, status, want) => expect(toolStatus(name, status)).toBe(want));
});
