#!/usr/bin/env node
// Makes the pages' binary assets at build time, all from our own code: the fonts (copied from the
// fontsource packages, and one made of the symbols the pages draw), the interface sounds (synthesized, then encoded as MP3) and each theme's
// images (drawn procedurally). They are written into the folder given (see build-pages.mjs, which
// bundles with it as the public folder), so nothing generated lands among the sources.
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';
import { Mp3Encoder } from '@breezystack/lamejs';
import jpeg from 'jpeg-js';
import { buildGlyphFont, scanSources } from './glyphs.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
if (!process.argv[2]) throw new Error('usage: gen-assets.mjs FOLDER');
const pub = resolve(process.argv[2]);
const nm = join(web, 'node_modules');

function out(rel, bytes) {
  const p = join(pub, rel);
  mkdirSync(dirname(p), { recursive: true });
  writeFileSync(p, bytes);
}

// ---- fonts ---------------------------------------------------------------------------------------
function fonts() {
  const pairs = [
    ['@fontsource-variable/orbitron/files/orbitron-latin-wght-normal.woff2', 'fonts/orbitron-var.woff2'],
    ['@fontsource/rajdhani/files/rajdhani-latin-400-normal.woff2', 'fonts/rajdhani-400.woff2'],
    ['@fontsource/rajdhani/files/rajdhani-latin-600-normal.woff2', 'fonts/rajdhani-600.woff2'],
  ];
  for (const [from, to] of pairs) {
    const src = join(nm, from);
    if (!existsSync(src)) throw new Error(`missing font ${src}; run npm ci in web/`);
    mkdirSync(dirname(join(pub, to)), { recursive: true });
    copyFileSync(src, join(pub, to));
  }
  // The symbols the pages draw, in a font of their own (see glyphs.mjs).
  out('fonts/glyphs.woff', buildGlyphFont(scanSources([join(web, 'src'), join(web, 'klyme')]), nm));
}

// ---- sounds --------------------------------------------------------------------------------------
const RATE = 22050;

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 31 - 1;
  };
}

function tone(t, f, d) {
  if (t < 0) return 0;
  const a = Math.min(1, t / 0.003);
  return a * (Math.sin(2 * Math.PI * f * t) * Math.exp(-t / d) + 0.22 * Math.sin(2 * Math.PI * 2.76 * f * t) * Math.exp(-t / (0.35 * d)));
}

// One recipe per slot; the take index shifts pitch and colour so the five takes differ.
const RECIPES = {
  hover: { len: 0.09, fn: (t, k, n) => 0.35 * tone(t, 1800 + 260 * k, 0.012) + 0.04 * n * Math.exp(-t / 0.008) },
  press: { len: 0.14, fn: (t, k, n) => 0.55 * tone(t, 420 + 90 * k, 0.02) + 0.25 * n * Math.exp(-t / 0.006) + 0.2 * tone(t - 0.012, 1500 + 200 * k, 0.015) },
  type: { len: 0.06, fn: (t, k, n) => 0.3 * n * Math.exp(-t / (0.004 + 0.001 * k)) + 0.15 * tone(t, 900 + 150 * k, 0.008) },
  done: { len: 0.7, fn: (t, k) => 0.35 * tone(t, 660 + 40 * k, 0.18) + 0.35 * tone(t - 0.12, 990 + 60 * k, 0.25) },
  wait: { len: 0.6, fn: (t, k) => 0.35 * tone(t, 520 + 30 * k, 0.09) + 0.35 * tone(t - 0.18, 620 + 40 * k, 0.12) },
  build: { len: 0.8, fn: (t, k, n) => 0.5 * tone(t, 110 + 10 * k, 0.08) + 0.2 * n * Math.exp(-t / 0.03) + 0.3 * tone(t - 0.2, 880 + 50 * k, 0.2) },
  update: { len: 0.8, fn: (t, k) => [0, 1, 2].reduce((h, i) => h + 0.28 * tone(t - 0.11 * i, (523 + 30 * k) * [1, 1.26, 1.5][i], 0.2), 0) },
  'ms-reveal': { len: 0.13, fn: (t, _k, n) => 0.42 * tone(t, 740, 0.026) + 0.16 * n * Math.exp(-t / 0.017) },
  'ms-flag': { len: 0.18, fn: (t) => 0.4 * tone(t, 960, 0.023) + 0.12 * tone(t - 0.025, 1280, 0.025) },
  'ms-boom': { len: 1.05, fn: (t, _k, n) => Math.min(1, t / 0.006) * (0.6 * Math.sin(2 * Math.PI * (62 * t + 4 * (1 - Math.exp(-18 * t)))) * Math.exp(-t / 0.17) + 0.5 * n * Math.exp(-t / 0.2)) },
  'ms-win': { len: 1.65, fn: (t) => [493.883, 622.254, 739.989, 987.767].reduce((h, f, k) => h + 0.18 * tone(t - 0.105 * k, f, 0.3 + 0.035 * k), 0) },
};
const TAKES = { 'ms-reveal': 1, 'ms-flag': 1, 'ms-boom': 1, 'ms-win': 1 };

function encodeMp3(samples) {
  const enc = new Mp3Encoder(1, RATE, 48);
  const pcm = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) pcm[i] = Math.max(-32767, Math.min(32767, Math.round(samples[i] * 32767)));
  const parts = [];
  for (let i = 0; i < pcm.length; i += 1152) {
    const b = enc.encodeBuffer(pcm.subarray(i, i + 1152));
    if (b.length) parts.push(Buffer.from(b.buffer, b.byteOffset, b.length));
  }
  const end = enc.flush();
  if (end.length) parts.push(Buffer.from(end.buffer, end.byteOffset, end.length));
  return Buffer.concat(parts);
}

function sounds() {
  for (const [slot, r] of Object.entries(RECIPES)) {
    const takes = TAKES[slot] ?? 5;
    for (let k = 0; k < takes; k++) {
      const count = Math.round(r.len * RATE);
      const noise = rng(74293 + k * 101);
      let s = 0;
      const x = new Float32Array(count);
      for (let i = 0; i < count; i++) {
        const t = i / RATE;
        s += 0.13 * (noise() - s);
        const fade = Math.min(1, Math.max(0, (r.len - t) / 0.03));
        x[i] = Math.tanh(r.fn(t, k, s)) * fade;
      }
      out(`sfx/${slot}-${'abcde'[k]}.mp3`, encodeMp3(x));
    }
  }
}

// ---- images --------------------------------------------------------------------------------------
const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(w, h, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    rgba.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));

function draw(w, h, fn) {
  const px = Buffer.alloc(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const [r, g, b, a] = fn(x, y);
      px.set([r, g, b, a], (y * w + x) * 4);
    }
  return px;
}

// A 9-slice frame: an edge band of `edge` px with a bevel line in the glow colour, a filled middle.
function frame(size, edge, rim, fill, glow, fillAlpha) {
  return png(size, size, draw(size, size, (x, y) => {
    const d = Math.min(x, y, size - 1 - x, size - 1 - y);
    if (d < 3) return [...rim, 255];
    if (Math.abs(d - edge * 0.45) < 2.2) return [...glow, 200];
    if (d < edge) return [...mix(rim, fill, d / edge), 235];
    return [...fill, fillAlpha];
  }));
}

function corner(glow, flipX, flipY) {
  const s = 112;
  return png(s, s, draw(s, s, (x0, y0) => {
    const x = flipX ? s - 1 - x0 : x0;
    const y = flipY ? s - 1 - y0 : y0;
    const onArm = (x < 14 && y < 84) || (y < 14 && x < 84);
    const inner = (x >= 5 && x < 9 && y < 70) || (y >= 5 && y < 9 && x < 70);
    if (inner) return [...glow, 255];
    if (onArm) return [40, 46, 56, 220];
    return [0, 0, 0, 0];
  }));
}

function space(back, glow) {
  const w = 1344, h = 768;
  const data = Buffer.alloc(w * h * 4);
  const bg = hex(back), gl = hex(glow);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const dx = (x - w * 0.5) / w, dy = (y - h * 0.95) / h;
      const neb = Math.exp(-(dx * dx * 5 + dy * dy * 7)) * 0.55;
      const c = mix(bg, gl, neb);
      data.set([c[0], c[1], c[2], 255], (y * w + x) * 4);
    }
  const r = rng(1344768);
  for (let i = 0; i < 1400; i++) {
    const x = Math.floor((r() + 1) / 2 * w), y = Math.floor((r() + 1) / 2 * h);
    const v = 140 + Math.floor((r() + 1) * 57);
    const o = (y * w + x) * 4;
    data.set([v, v, Math.min(255, v + 20), 255], o);
  }
  return jpeg.encode({ data, width: w, height: h }, 82).data;
}

const THEMES = {
  spaceship: { glow: '#18b7ff', back: '#060b14', panel: '#f2f6fa', panel2: '#e3eaf1', border: '#b7c3d0', light: true },
  sith: { glow: '#ff0b37', back: '#0b0710', panel: '#1d1417', panel2: '#241a1d', border: '#4a3036', light: false },
  solar: { glow: '#ff840a', back: '#060b14', panel: '#faf6f2', panel2: '#f1eae3', border: '#d0c3b7', light: true },
  nebula: { glow: '#920dff', back: '#0b0710', panel: '#1a1422', panel2: '#211a2b', border: '#41304f', light: false },
  ion: { glow: '#ff9c05', back: '#0b0710', panel: '#1e1810', panel2: '#262015', border: '#4d4028', light: false },
  viridian: { glow: '#18ffb7', back: '#060b14', panel: '#f2faf5', panel2: '#e3f1e9', border: '#b7d0c2', light: true },
};

function themes() {
  for (const [id, t] of Object.entries(THEMES)) {
    const glow = hex(t.glow), border = hex(t.border), panel = hex(t.panel), panel2 = hex(t.panel2), back = hex(t.back);
    const d = `themes/${id}/`;
    out(d + 'panel.png', frame(512, 140, border, panel, glow, 235));
    out(d + 'panel-sunken.png', frame(512, 140, mix(border, back, 0.5), mix(panel2, back, 0.15), glow, 200));
    out(d + 'modal.png', frame(512, 140, border, panel, glow, 248));
    out(d + 'input.png', frame(512, 60, mix(border, back, 0.6), mix(panel2, back, t.light ? 0.75 : 0.4), glow, 240));
    out(d + 'carbon.png', frame(512, 96, [20, 22, 26], [12, 13, 16], glow, 250));
    out(d + 'hull-tile.png', png(512, 512, draw(512, 512, (x, y) => {
      const seam = x % 128 === 0 || y % 128 === 0;
      const rivet = (x % 128 - 8) ** 2 + (y % 128 - 8) ** 2 < 5;
      return seam || rivet ? [...border, 70] : [255, 255, 255, 0];
    })));
    out(d + 'corner-tl.png', corner(glow, false, false));
    out(d + 'corner-tr.png', corner(glow, true, false));
    out(d + 'corner-bl.png', corner(glow, false, true));
    out(d + 'corner-br.png', corner(glow, true, true));
    out(d + 'space.jpg', space(t.back, t.glow));
  }
}

fonts();
sounds();
themes();
console.log(`pages assets: fonts, 39 sounds and 66 theme images written to ${pub}`);
