// The symbols the pages draw (check marks, arrows, the dock's kind glyphs, the few pictographs)
// are not in the text fonts, and a machine with few fonts of its own draws them as empty boxes.
// The build finds every symbol in the pages' sources and ships one small font with exactly those
// glyphs, taken from the Noto symbol, math and emoji fonts of the fontsource packages.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync, inflateSync } from 'node:zlib';
import { Font } from 'fonteditor-core';

// Where the glyphs come from, in order of preference: the first font that has a symbol gives it.
// The WOFF files of the packages are read and written with zlib, without any further decoder.
export const GLYPH_SOURCES = [
  '@fontsource/noto-sans-symbols-2/files/noto-sans-symbols-2-symbols-400-normal.woff',
  '@fontsource/noto-sans-symbols/files/noto-sans-symbols-symbols-400-normal.woff',
  '@fontsource/noto-sans-math/files/noto-sans-math-latin-400-normal.woff',
  '@fontsource/noto-emoji/files/noto-emoji-emoji-400-normal.woff',
];

// The quadrant blocks none of them has, drawn here: which of the four quarters each one fills
// (upper left, upper right, lower left, lower right).
const QUADRANTS = {
  0x2596: [0, 0, 1, 0],
  0x2597: [0, 0, 0, 1],
  0x2598: [1, 0, 0, 0],
  0x2599: [1, 0, 1, 1],
  0x259a: [1, 0, 0, 1],
  0x259b: [1, 1, 1, 0],
  0x259c: [1, 1, 0, 1],
  0x259d: [0, 1, 0, 0],
  0x259e: [0, 1, 1, 0],
  0x259f: [0, 1, 1, 1],
};

// Below U+2070 the text fonts carry what the pages use (Latin and general punctuation); the
// variation selectors and joiners only steer how a neighbour is drawn.
export function isSymbol(cp) {
  if (cp < 0x2070) return false;
  if (cp >= 0xfe00 && cp <= 0xfe0f) return false;
  if (cp >= 0xe0100 && cp <= 0xe01ef) return false;
  return true;
}

// Comment lines, and comments that end a line after a blank, say nothing the pages draw.
function withoutComments(text) {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .split('\n')
    .filter((l) => !/^\s*\/\//.test(l))
    .map((l) => l.replace(/\s\/\/\s.*$/, ''))
    .join('\n');
}

// The symbols a source text holds, written as characters or as \u escapes.
export function symbolsIn(text) {
  const found = new Set();
  const code = withoutComments(text);
  for (const ch of code) {
    const cp = ch.codePointAt(0);
    if (isSymbol(cp)) found.add(cp);
  }
  const escapes = /\\u\{([0-9a-fA-F]{1,6})\}|\\u([dD][89abAB][0-9a-fA-F]{2})\\u([dD][c-fC-F][0-9a-fA-F]{2})|\\u([0-9a-fA-F]{4})/g;
  for (const m of code.matchAll(escapes)) {
    let cp;
    if (m[1]) cp = parseInt(m[1], 16);
    else if (m[2]) cp = 0x10000 + ((parseInt(m[2], 16) - 0xd800) << 10) + (parseInt(m[3], 16) - 0xdc00);
    else cp = parseInt(m[4], 16);
    if (isSymbol(cp)) found.add(cp);
  }
  return found;
}

// Every symbol in the page sources under the given folders.
export function scanSources(dirs) {
  const found = new Set();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.(tsx?|css|html)$/.test(name)) for (const cp of symbolsIn(readFileSync(p, 'utf8'))) found.add(cp);
    }
  };
  for (const d of dirs) walk(d);
  return [...found].sort((a, b) => a - b);
}

const hex = (cp) => 'U+' + cp.toString(16).toUpperCase().padStart(4, '0');

// A quadrant block in a 1000-unit em: the quarters of a square that stands on the baseline's
// descent and reaches the height of the other symbols.
function quadrantGlyph(cp, quarters) {
  const [x0, x1, x2, y0, y1, y2] = [60, 380, 700, -120, 320, 760];
  const boxes = [
    [x0, y1, x1, y2],
    [x1, y1, x2, y2],
    [x0, y0, x1, y1],
    [x1, y0, x2, y1],
  ].filter((_, i) => quarters[i]);
  const contours = boxes.map(([l, b, r, t]) => [
    { x: l, y: b, onCurve: true },
    { x: l, y: t, onCurve: true },
    { x: r, y: t, onCurve: true },
    { x: r, y: b, onCurve: true },
  ]);
  const xs = boxes.flatMap((b) => [b[0], b[2]]);
  const ys = boxes.flatMap((b) => [b[1], b[3]]);
  return {
    name: 'uni' + cp.toString(16).toUpperCase(),
    unicode: [cp],
    contours,
    xMin: Math.min(...xs),
    xMax: Math.max(...xs),
    yMin: Math.min(...ys),
    yMax: Math.max(...ys),
    advanceWidth: x2 + x0,
    leftSideBearing: Math.min(...xs),
  };
}

const read = (bytes, subset) => Font.create(bytes, { type: 'woff', subset, inflate: (data) => Array.from(inflateSync(Buffer.from(data))) });

// One WOFF font holding the given symbols, each from the first source font that has it.
export function buildGlyphFont(codepoints, nodeModules) {
  let merged = null;
  let left = [...codepoints];
  for (const rel of GLYPH_SOURCES) {
    const bytes = readFileSync(join(nodeModules, rel));
    const cmap = read(bytes).get().cmap;
    const here = left.filter((cp) => cmap[cp] !== undefined);
    if (!here.length && merged) continue;
    const part = read(bytes, here);
    if (!merged) merged = part;
    else merged.merge(part, { scale: merged.get().head.unitsPerEm / part.get().head.unitsPerEm });
    left = left.filter((cp) => !here.includes(cp));
  }
  for (const cp of left.filter((c) => QUADRANTS[c])) merged.get().glyf.push(quadrantGlyph(cp, QUADRANTS[cp]));
  left = left.filter((cp) => !QUADRANTS[cp]);
  if (left.length) throw new Error(`no shipped font has a glyph for ${left.map(hex).join(' ')}`);
  merged.get().name.fontFamily = 'QV Glyphs';
  return Buffer.from(merged.write({ type: 'woff', deflate: (data) => Array.from(deflateSync(Buffer.from(data))) }));
}
