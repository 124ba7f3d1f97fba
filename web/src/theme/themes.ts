// The six visual themes. A theme sets ten style variables on the root element and selects its skin
// in the style sheet through the root's data-theme attribute; every window follows the one stored
// choice.
import { readKey, writeKey } from '../storage';

export type ThemeVar = '--bg' | '--panel' | '--panel-2' | '--border' | '--text' | '--muted' | '--accent'
  | '--accent-2' | '--ok' | '--danger';

export interface Theme {
  id: string;
  name: string;
  multi: boolean;
  light: boolean;
  vars: Record<ThemeVar, string>;
}

export const THEME_KEY = 'bw-theme';
export const THEME_EVENT = 'tbx-theme';
export const DEFAULT_THEME = 'spaceship';
export const BASE_VARS: Record<string, string> = { '--radius': '12px' };

const VAR_ORDER: ThemeVar[] = ['--bg', '--panel', '--panel-2', '--border', '--text', '--muted', '--accent', '--accent-2', '--ok', '--danger'];

function theme(id: string, name: string, light: boolean, values: string[]): Theme {
  const vars = {} as Record<ThemeVar, string>;
  VAR_ORDER.forEach((k, i) => (vars[k] = values[i]));
  return { id, name, multi: true, light, vars };
}

// In the order the picker lists them.
export const THEMES: readonly Theme[] = [
  theme('spaceship', 'Spaceship (White Plasma)', true,
    ['#dfe6ee', '#f2f6fa', '#e3eaf1', '#b7c3d0', '#141e29', '#54637a', '#18b7ff', '#0b7fd6', '#14b56f', '#e04a3a']),
  theme('sith', 'Sith Command (Dark Red)', false,
    ['#0d0709', '#1d1417', '#241a1d', '#4a3036', '#f0e4e6', '#a8888e', '#ff4433', '#c22a1c', '#e0a03a', '#ff6b5e']),
  theme('solar', 'Solar (White Amber)', true,
    ['#eee8df', '#faf6f2', '#f1eae3', '#d0c3b7', '#292114', '#7a6954', '#ffb218', '#d68a0b', '#14b56f', '#e04a3a']),
  theme('nebula', 'Nebula (Dark Violet)', false,
    ['#0b0712', '#1a1422', '#211a2b', '#41304f', '#eae2f2', '#9c8bb0', '#a361ff', '#7a35d6', '#14b56f', '#ff5e78']),
  theme('ion', 'Ion (Dark Gold)', false,
    ['#100c06', '#1e1810', '#262015', '#4d4028', '#f2ead9', '#ab9878', '#ffcb18', '#d6a10b', '#4cc26a', '#ff6b4a']),
  theme('viridian', 'Viridian (White Emerald)', true,
    ['#dfeee6', '#f2faf5', '#e3f1e9', '#b7d0c2', '#14291c', '#547a63', '#14d693', '#0bb068', '#14b56f', '#e04a3a']),
];

// What the picker shows for a theme.
export function themeLabel(t: Theme): string {
  return t.multi ? `${t.name} (multi)` : t.name;
}

export function findTheme(id: string | null | undefined): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES.find((t) => t.id === DEFAULT_THEME) ?? THEMES[0];
}

export function storedTheme(): string {
  return readKey(THEME_KEY) ?? DEFAULT_THEME;
}

export function currentTheme(root: HTMLElement | undefined = globalThis.document?.documentElement): string | null {
  return root?.getAttribute('data-theme') ?? null;
}

// Applies a theme to this window and stores it for every window. Returns the id applied.
export function applyTheme(id: string | null | undefined, root: HTMLElement | undefined = globalThis.document?.documentElement): string {
  const t = findTheme(id);
  if (root) {
    for (const [k, v] of Object.entries(BASE_VARS)) root.style.setProperty(k, v);
    for (const [k, v] of Object.entries(t.vars)) root.style.setProperty(k, v);
    root.setAttribute('data-theme', t.id);
    root.style.colorScheme = t.light ? 'light' : 'dark';
  }
  writeKey(THEME_KEY, t.id);
  if (typeof window !== 'undefined' && typeof window.dispatchEvent === 'function') {
    window.dispatchEvent(new Event(THEME_EVENT));
  }
  return t.id;
}

// The theme a window applies when its root starts.
export function applyStoredTheme(): string {
  return applyTheme(storedTheme());
}

// The main window's first start shows the default theme once, whatever was stored.
export const FIRST_RUN_KEY = 'tbx-spaceship-seen';

export function applyStartTheme(): string {
  if (readKey(FIRST_RUN_KEY) === null) {
    writeKey(FIRST_RUN_KEY, '1');
    return applyTheme(DEFAULT_THEME);
  }
  return applyStoredTheme();
}
