import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { THEMES, applyStartTheme, applyTheme, storedTheme, themeLabel } from '../src/theme/themes';
import { freshStorage, type MemoryStorage } from './helpers';

function fakeRoot() {
  const vars = new Map<string, string>();
  const attrs = new Map<string, string>();
  const style = { colorScheme: '', setProperty: (k: string, v: string) => vars.set(k, v) };
  const el = { style, setAttribute: (k: string, v: string) => attrs.set(k, v), getAttribute: (k: string) => attrs.get(k) ?? null };
  return { el: el as unknown as HTMLElement, vars, attrs, style };
}

let store: MemoryStorage;
beforeEach(() => {
  store = freshStorage();
});

describe('themes', () => {
  it('lists the six themes in picker order with their labels', () => {
    expect(THEMES.map((t) => t.id)).toEqual(['spaceship', 'sith', 'solar', 'nebula', 'ion', 'viridian']);
    expect(THEMES.map(themeLabel)[1]).toBe('Sith Command (Dark Red) (multi)');
    expect(THEMES.filter((t) => t.light).map((t) => t.id)).toEqual(['spaceship', 'solar', 'viridian']);
    for (const t of THEMES) expect(Object.keys(t.vars)).toHaveLength(10);
  });

  it('applies variables, skin attribute and colour scheme, and stores the choice', () => {
    const r = fakeRoot();
    expect(applyTheme('nebula', r.el)).toBe('nebula');
    expect(r.vars.get('--radius')).toBe('12px');
    expect(r.vars.get('--bg')).toBe('#0b0712');
    expect(r.vars.get('--danger')).toBe('#ff5e78');
    expect(r.attrs.get('data-theme')).toBe('nebula');
    expect(r.style.colorScheme).toBe('dark');
    expect(store.getItem('bw-theme')).toBe('nebula');
    applyTheme('viridian', r.el);
    expect(r.style.colorScheme).toBe('light');
    expect(r.vars.get('--accent')).toBe('#14d693');
  });

  it('falls back to spaceship for an id that no longer exists', () => {
    const r = fakeRoot();
    expect(applyTheme('vaporwave', r.el)).toBe('spaceship');
    expect(r.attrs.get('data-theme')).toBe('spaceship');
    expect(store.getItem('bw-theme')).toBe('spaceship');
    store.removeItem('bw-theme');
    expect(storedTheme()).toBe('spaceship');
  });

  it('shows spaceship on the very first start, the stored theme afterwards', () => {
    store.setItem('bw-theme', 'ion');
    expect(applyStartTheme()).toBe('spaceship');
    expect(store.getItem('tbx-spaceship-seen')).toBe('1');
    store.setItem('bw-theme', 'ion');
    expect(applyStartTheme()).toBe('ion');
  });

  it('has a skin for every theme, with the images the template uses', () => {
    const css = readFileSync(join(__dirname, '../src/theme/skin-vars.css'), 'utf8');
    for (const t of THEMES) {
      expect(css).toContain(`:root[data-theme='${t.id}']`);
      for (const f of ['space.jpg', 'corner-tl.png', 'corner-br.png', 'hull-tile.png', 'panel-sunken.png', 'modal.png', 'input.png', 'carbon.png']) {
        expect(css).toContain(`/themes/${t.id}/${f}`);
      }
    }
  });
});
