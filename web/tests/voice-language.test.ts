import { TEXTS } from '../src/voice/loop';
import { describe, expect, it } from 'vitest';
import {
  agentPhrase, coachQuestion, endWord, findAgent, grammar, instantText, isBargeIn, isCancel, isDeafen, isEarlyCommand, isFiller,
  isName, isQuestion, isShortAnswer, parse, removeEarly, stripWakePrefix, tooShortForAgent, topic, wakeHit,
} from '../src/voice/language';

const NAMES = ['Raven', 'Falcon', 'Comms'];

describe('her name and the wake prefix', () => {
  it.each([
    ['Velu', true], ['veru', true], ['vel', false], ['Velu,', true], ['valley', false], ['vellou', true], ['bellu', true],
  ])('isName(%s) = %s', (w, want) => expect(isName(w)).toBe(want));

  it.each([
    ['Hey Velu, open the library', true, 'open the library'],
    ['Velu,', true, ''],
    ['so um Velu uh hey, a', true, ''],
    ['open the library', false, ''],
    ['I told veru to stop', true, 'to stop'],
  ])('wakeHit(%s)', (text, hit, command) => expect(wakeHit(text)).toEqual({ hit, command }));

  it.each([
    ['hey Velu, open the library', 'open the library'],
    ['open the library', 'open the library'],
    ['I said Velu go', 'I said Velu go'],
  ])('stripWakePrefix(%s)', (text, want) => expect(stripWakePrefix(text)).toBe(want));
});

describe('end word, cancel and deafen', () => {
  it.each([
    ['open the library execute execute', true, 'open the library'],
    ['open the library, execute.', true, 'open the library'],
    ['make it blue send it', true, 'make it blue'],
    ['fine go ahead', true, 'fine'],
    ['do it execute thanks bye', true, 'do it'],
    ['do it executes', true, 'do it'],
    ['execute the plan carefully', false, 'execute the plan carefully'],
    ['execute one two three four five six', false, 'execute one two three four five six'],
    ['  just words  ', false, 'just words'],
    ['execute', true, ''],
  ])('endWord(%s)', (text, terminated, rest) => expect(endWord(text)).toEqual({ terminated, text: rest }));

  it.each([
    ['forget it', true], ['never mind thank you', true], ['oh nevermind', true], ['cancel that', true], ['nevermined', true],
    ['never mind the colour, make it blue', false], ['mind the gap', false],
  ])('isCancel(%s) = %s', (text, want) => expect(isCancel(text)).toBe(want));

  it.each([
    ['deafen', true], ['Deafened.', true], ['hey deafen thanks', true], ['deaf and', true], ['defin', true], ['deafan', true],
    ['please deafen the music', false], ['deaf', false],
  ])('isDeafen(%s) = %s', (text, want) => expect(isDeafen(text)).toBe(want));

  // What deafens is never also sent: the voice commands and the delivery of a turn agree on every
  // spoken form, courtesy words included.
  it.each([
    ['Deafen.', true], ['Deafen now.', true], ['Please deafen.', true], ['please deafen now', true], ['Now deafen', true],
    ['Deafen, please.', true], ['Hey, deafen, thanks.', true], ['okay deafened', true], ['deaf in', true], ['um deafen', true],
    ['please deafen the music', false], ['deafen the music now', false], ['undeafen', false], ['mute', false], ['please', false],
    ['Falcon deafen', false],
  ])('%s deafens: %s, for the commands and for delivery alike', (text, want) => {
    expect(isDeafen(text)).toBe(want);
    expect(parse(text, NAMES)?.action === 'deafen').toBe(want);
  });

  it.each([
    ['Velu stop', false, true], ['hey Velu', false, true], ['Velu right', false, false], ['so anyway Velu', false, false],
    ['so anyway Velu', true, true], ['activate Velu', true, false], ['Velu louder', true, false],
  ])('isBargeIn(%s, lenient %s) = %s', (text, lenient, want) => expect(isBargeIn(text, lenient)).toBe(want));
});

describe('fillers, short answers, questions and topics', () => {
  it.each([
    ['', true], ['  ... ', true], ['You.', true], ['[BLANK_AUDIO]', true], ['Thank you so much for watching!', true],
    ['Thanks everyone', true], ["Please don't forget to like and subscribe to my channel", true], ['like, and share', true],
    ['See you in the next video, bye guys', true], ['good night all', true], ['(upbeat music)', true], ['♪ ♪', true],
    ['thank you for the code', false], ['open the library', false], ['subscribe me to the list', false],
  ])('isFiller(%j) = %s', (text, want) => expect(isFiller(text)).toBe(want));

  it.each([
    ['yes', false], ['purple', true], ['um purple', true], ['two words', false], ['[noise] seven', false],
  ])('isShortAnswer(%s) = %s', (text, want) => expect(isShortAnswer(text)).toBe(want));

  it.each([
    ['hello', true], ['um hello there', false], ['[music] ok go', false], ['uh', true],
  ])('tooShortForAgent(%s) = %s', (text, want) => expect(tooShortForAgent(text)).toBe(want));

  it.each([
    ['shall I?', true], ['shall I?" ) ', true], ['*really?*', true], ['fine.', false],
  ])('isQuestion(%j) = %s', (text, want) => expect(isQuestion(text)).toBe(want));

  it.each([
    ['Velu, can you fix the login page and then deploy it', 'fix the login page'],
    ['okay so please update the readme. Then rest', 'update the readme'],
    ["I'd like you to rebuild everything from scratch with many more words", 'rebuild everything from scratch with many'],
    ['ok go', null],
    ['make the supercalifragilisticexpialidocious thing ultramegalong now', 'make the supercalifragilisticexpialidocious'],
  ])('topic(%s)', (text, want) => expect(topic(text)).toBe(want));
});

describe('parse: phrases to intents', () => {
  it.each<[string, string[], object | null]>([
    ['Raven full screen', NAMES, { names: ['Raven'], action: 'fullscreen' }],
    ['full screen Raven', NAMES, { names: ['Raven'], action: 'fullscreen' }],
    ['Raven, full screen please', NAMES, { names: ['Raven'], action: 'fullscreen' }],
    ['Raven and Falcon', NAMES, { names: ['Raven', 'Falcon'], action: null }],
    ['Eagle', NAMES, null],
    ['Eagle pause', NAMES, { names: [], action: 'pause', unknown: ['Eagle'] }],
    ['row 3 column two', [], { names: [], action: 'cell', arg: 133 }],
    ['centre', [], { names: [], action: 'cell', arg: 5 }],
    ['bottom center', [], { names: [], action: 'cell', arg: 8 }],
    ['game four', [], { names: [], action: 'new-game', arg: 4 }],
    ['game five', [], null],
    ['play again', [], { names: [], action: 'new-game' }],
    ['play', [], { names: [], action: 'play' }],
    ['skip ahead', [], { names: [], action: 'skip' }],
    ['skip 15', [], null],
    ['skip ten', [], { names: [], action: 'skip', arg: 10 }],
    ['one track', [], { names: [], action: 'onetrack' }],
    ['track 3', [], { names: [], action: 'track', arg: 3 }],
    ['move window to screen 2', [], { names: [], action: 'movewindow', arg: 2 }],
    ['Falcon screen two', NAMES, { names: ['Falcon'], action: 'screen', arg: 2 }],
    ['Klyme', [], { names: [], action: 'coach' }],
    ['diagnostic', [], { names: [], action: 'diagnostics' }],
    ['credits', [], { names: [], action: 'credits' }],
    ['deafen', [], { names: [], action: 'deafen' }],
    ['turn it up', [], { names: [], action: 'volume-up' }],
    ['long distance', [], { names: [], action: 'far' }],
    ['screen shot', [], { names: [], action: 'screenshot' }],
    ['every screen', [], { names: [], action: 'panorama' }],
    ['Hey Velu pause', NAMES, null],
    ['um please', NAMES, null],
    ['what a lovely day it is', NAMES, null],
    [
      'so I was thinking that we could maybe try something different today but honestly I am not sure what it is yet anyway Raven pause',
      NAMES,
      { names: ['Raven'], action: 'pause' },
    ],
  ])('parse(%s)', (text, names, want) => expect(parse(text, names)).toEqual(want));

  it.each<[string, object | null]>([
    ['[unk] pause', { names: [], action: 'pause' }],
    ['pause [unk]', null],
    ['[unk] Raven', null],
    ['[unk] mute', null],
    ['Raven stage', { names: ['Raven'], action: 'stage' }],
  ])('instantText(%s)', (text, want) => expect(instantText(text, NAMES)).toEqual(want));
});

describe('early commands', () => {
  it.each([
    ['put the budget note on stage', true], ['put it on', false], ['and stage the budget', true], ['stage', false],
    ['close the notes', true], ['hide everything', false], ['show me the sessions', true], ['list machines', true],
    ['please list the clients', true], ['show the weather', false],
  ])('isEarlyCommand(%s) = %s', (text, want) => expect(isEarlyCommand(text)).toBe(want));

  it.each([
    ['build it then stage the budget note and go', 'stage the budget note', 'build it then and go'],
    ['build it then the budget note now', 'stage the budget note', 'build it then now'],
    ['nothing shared', 'stage the budget note', 'nothing shared'],
  ])('removeEarly(%s, %s)', (text, cmd, want) => expect(removeEarly(text, cmd)).toBe(want));
});

describe('agents and the coach', () => {
  const agents = [{ id: 'klyme', name: 'Klyme' }, { id: 'a1', name: 'Research Helper' }];
  it.each<[string, object | null]>([
    ['activate Klyme', { kind: 'wake', name: 'Klyme' }],
    ['please activate research helper now', { kind: 'wake', name: 'research helper' }],
    ['activate my very best friend', null],
    ['good night', { kind: 'sleep' }],
    ['ok go to sleep please', { kind: 'sleep' }],
    ['activate', null],
  ])('agentPhrase(%s)', (text, want) => expect(agentPhrase(text)).toEqual(want));

  it('finds agents exactly, then word by word near', () => {
    expect(findAgent(' klyme ', agents)?.id).toBe('klyme');
    expect(findAgent('research helpers', agents)?.id).toBe('a1');
    expect(findAgent('research', agents)).toBeNull();
  });

  it.each<[string, string | null]>([
    ['Klyme what map should I pick', 'what map should I pick'],
    ['hey clime, um which champion?', 'which champion?'],
    ['kly me what now', 'what now'],
    ['Klyme.', null],
    ['what map Klyme', null],
  ])('coachQuestion(%s)', (text, want) => expect(coachQuestion(text)).toBe(want));
});

describe('grammar of the command recognizer', () => {
  it('lists plain phrases once, rows and columns by number word, agents, and [unk] last', () => {
    const g = grammar(['Research Helper', 'R2-D2']);
    expect(g).toContain('screen one');
    expect(g).not.toContain('screen 1');
    expect(g).toContain('row nine');
    expect(g).toContain('column one');
    expect(g.some((p) => p.startsWith('row one column'))).toBe(false);
    expect(g.some((p) => p.startsWith('track'))).toBe(false);
    expect(g).toContain('raven');
    expect(g).toContain('klyme');
    expect(g).not.toContain('music');
    expect(g).toContain('activate velu');
    expect(g).toContain('activate research helper');
    expect(g).toContain('r d');
    expect(g[g.length - 1]).toBe('[unk]');
    expect(new Set(g).size).toBe(g.length);
  });
});

describe('the wake word texts of this build', () => {
  // No guide to the wake word ships with this build: no text sends the person to one.
  it.each([
    ['no key', () => TEXTS.noKey],
    ['no file, folder known', () => TEXTS.noFileIn('/home/p/.local/share/quorvane')],
    ['no file, folder unknown', () => TEXTS.noFile],
  ])('%s', (_, text) => {
    expect(text()).not.toMatch(/\.md\b|assets\//);
    expect(text()).toMatch(/Picovoice key|velu\.ppn/);
  });
});
