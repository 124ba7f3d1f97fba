// Which of the three roots this page is: a float layer, a projection surface or the main window.

export type FloatKind = 'chat' | 'hud';

export type RootChoice = { kind: 'float'; float: FloatKind } | { kind: 'screen'; screen: number } | { kind: 'main' };

export interface RootInputs {
  float?: unknown; // window.__float, set by a float window's start script
  screen?: unknown; // window.__screen, set by a screen window's start script
  search: string; // location.search
  hash: string; // location.hash
}

function isFloatKind(v: unknown): v is FloatKind {
  return v === 'chat' || v === 'hud';
}

export function findFloatKind(inp: RootInputs): FloatKind | null {
  try {
    let kind: unknown = null;
    if (inp.float !== undefined && inp.float !== null) kind = inp.float;
    else {
      const q = new URLSearchParams(inp.search).get('float');
      if (q !== null) kind = q;
      else kind = /[#?&/]float=(chat|hud)(?![\w-])/.exec(inp.hash)?.[1] ?? null;
    }
    return isFloatKind(kind) ? kind : null;
  } catch {
    return null;
  }
}

export function findScreenNumber(inp: RootInputs): number {
  try {
    const s = inp.screen;
    if (typeof s === 'number' && Number.isInteger(s) && s >= 1) return s;
    let text = new URLSearchParams(inp.search).get('screen');
    if (text === null) text = /[#?&/]screen=(\d+)/.exec(inp.hash)?.[1] ?? null;
    if (text === null) return 1;
    const n = Number(text);
    return Number.isInteger(n) && n >= 1 && n <= 9 ? n : 1;
  } catch {
    return 1;
  }
}

export function selectRoot(inp: RootInputs): RootChoice {
  const float = findFloatKind(inp);
  if (float) return { kind: 'float', float };
  const screen = findScreenNumber(inp);
  if (screen > 1) return { kind: 'screen', screen };
  return { kind: 'main' };
}

export function describeRoot(r: RootChoice): string {
  if (r.kind === 'float') return `— floating ${r.float} layer`;
  if (r.kind === 'screen') return `— projection surface for screen ${r.screen}`;
  return '— main window';
}
