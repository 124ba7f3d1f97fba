import { describe, expect, it } from 'vitest';
import { describeRoot, selectRoot, type RootInputs } from '../src/roots/select';

const at = (search: string, hash = '', extra: Partial<RootInputs> = {}): RootInputs => ({ search, hash, ...extra });

describe('root selection', () => {
  it.each<[string, RootInputs, ReturnType<typeof selectRoot>]>([
    ['plain address', at(''), { kind: 'main' }],
    ['float hud', at('?float=hud'), { kind: 'float', float: 'hud' }],
    ['float chat in the hash', at('', '#float=chat'), { kind: 'float', float: 'chat' }],
    ['float menu is not a layer', at('?float=menu'), { kind: 'main' }],
    ['hash float with another value', at('', '#float=menu'), { kind: 'main' }],
    ['start script float wins', at('?float=chat', '', { float: 'hud' }), { kind: 'float', float: 'hud' }],
    ['start script float not a kind', at('?float=chat', '', { float: 'menu' }), { kind: 'main' }],
    ['screen 2', at('?screen=2'), { kind: 'screen', screen: 2 }],
    ['screen 9', at('?screen=9'), { kind: 'screen', screen: 9 }],
    ['screen 12 is out of range', at('?screen=12'), { kind: 'main' }],
    ['screen text', at('?screen=abc'), { kind: 'main' }],
    ['screen 1 is the main window', at('?screen=1'), { kind: 'main' }],
    ['screen in the hash', at('', '#screen=3'), { kind: 'screen', screen: 3 }],
    ['start script screen 12', at('', '', { screen: 12 }), { kind: 'screen', screen: 12 }],
    ['start script screen 0 falls back to the address', at('?screen=4', '', { screen: 0 }), { kind: 'screen', screen: 4 }],
    ['start script screen fraction', at('', '', { screen: 2.5 }), { kind: 'main' }],
    ['float beats screen', at('?screen=3&float=chat'), { kind: 'float', float: 'chat' }],
  ])('%s', (_name, inputs, want) => {
    expect(selectRoot(inputs)).toEqual(want);
  });

  it('names each root for the developer console', () => {
    expect(describeRoot({ kind: 'float', float: 'hud' })).toBe('— floating hud layer');
    expect(describeRoot({ kind: 'screen', screen: 3 })).toBe('— projection surface for screen 3');
    expect(describeRoot({ kind: 'main' })).toBe('— main window');
  });
});
