// Types of glyphs.mjs for the page tests that read the same list of symbols.
export const GLYPH_SOURCES: string[];
export function isSymbol(cp: number): boolean;
export function symbolsIn(text: string): Set<number>;
export function scanSources(dirs: string[]): number[];
export function buildGlyphFont(codepoints: number[], nodeModules: string): Buffer;
