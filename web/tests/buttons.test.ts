// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { SoundEngine, type SoundBackend } from '../src/sound/engine';
import { fakeAudioContext, freshStorage } from './helpers';

const idle = () => Promise.resolve(null);
const backend: SoundBackend = {
  sfxLocal: () => Promise.resolve([]), sfxRead: idle, sfxSync: idle, sfxSettingsGet: idle, sfxSettingsPut: idle,
  sfxGenerate: idle, sfxReset: idle,
};

beforeEach(() => {
  freshStorage();
  document.body.innerHTML = `
    <button id="b1"><span id="inner">Go</span></button>
    <button id="off" disabled>Off</button>
    <div class="theme-swatch" id="sw"></div>
    <div class="ms-board"><button id="cell"></button></div>
    <p id="text">plain</p>`;
});

function setup() {
  let t = 0;
  const played: string[] = [];
  const audio = fakeAudioContext();
  const e = new SoundEngine({ backend, now: () => (t += 1000), createContext: () => audio.ctx, fetchBytes: async () => new ArrayBuffer(4) });
  const orig = e.play.bind(e);
  e.play = (slot, o) => {
    played.push(slot);
    return orig(slot, o);
  };
  const remove = e.installButtonSounds(document);
  return { played, remove };
}

const el = (id: string) => document.getElementById(id)!;
const over = (id: string, from?: string) =>
  el(id).dispatchEvent(new MouseEvent('pointerover', { bubbles: true, relatedTarget: from ? el(from) : null }));
const down = (id: string) => el(id).dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));

describe('button sounds', () => {
  it('plays hover and press on counting targets only', () => {
    const { played, remove } = setup();
    over('inner'); // entering the button through its label
    over('b1', 'inner'); // moving inside the same button
    down('inner');
    over('sw');
    down('off'); // disabled: no press
    over('off'); // hover still counts
    down('cell'); // minesweeper board: its own sounds
    over('cell');
    down('text');
    expect(played).toEqual(['hover', 'press', 'hover', 'hover']);
    remove();
    down('b1');
    over('sw');
    expect(played).toHaveLength(4);
  });
});
