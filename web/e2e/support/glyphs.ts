// The symbols the pages draw, and a check that a page draws each of them as a glyph: not as the
// empty box a font draws for a character it lacks, and not as nothing.
import { join } from 'node:path';
import { scanSources } from '../../scripts/glyphs.mjs';

const web = join(import.meta.dirname, '..', '..');

/** Every symbol in the pages' sources (the same list the build ships glyphs for). */
export function pageSymbols(): string[] {
  return scanSources([join(web, 'src'), join(web, 'klyme')]).map((cp) => String.fromCodePoint(cp));
}

/** Runs in the page: the characters that, in the body's fonts, draw as the missing-glyph box or
 *  draw nothing. An unassigned code point is what every font draws as its box. */
export async function boxedInPage(chars: string[]): Promise<string[]> {
  const family = getComputedStyle(document.body).fontFamily;
  await Promise.all(chars.map((c) => document.fonts.load(`32px ${family}`, c).catch(() => [])));
  await document.fonts.ready;
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const g = canvas.getContext('2d', { willReadFrequently: true })!;
  const draw = (ch: string) => {
    g.clearRect(0, 0, 64, 64);
    g.font = `32px ${family}`;
    g.fillStyle = '#000';
    g.textBaseline = 'middle';
    g.fillText(ch, 8, 32);
    return g.getImageData(0, 0, 64, 64).data;
  };
  const box = draw('\u0378');
  const out: string[] = [];
  for (const ch of chars) {
    const d = draw(ch);
    let ink = false;
    let same = true;
    for (let i = 0; i < d.length; i++) {
      if (i % 4 === 3 && d[i] > 0) ink = true;
      if (d[i] !== box[i]) same = false;
    }
    if (!ink || same) out.push(ch);
  }
  return out;
}
