// Text colour over the wallpaper: the rows sample the blurred, darkened background behind them and
// take whichever ink, light or dark, contrasts more.

export type RGB = [number, number, number];

export const GRID_W = 32;
export const GRID_H = 18;
export const LIGHT: RGB = [242, 247, 255];
export const DARK: RGB = [10, 16, 24];
export const NO_IMAGE: RGB = [5, 8, 15];
export const SHADE: RGB = [3, 7, 13];
export const BLUR_PX = 0.28;

// How much of the dark layer lies over the wallpaper: the less blur, the darker, so that a sharp
// picture does not fight the rows and panes drawn over it. The canvas draws the layer with this
// opacity and the ink reckons with the same.
export function shadeWeight(blur: number): number {
  return Math.max(0, 32 - blur) * 0.012;
}

export interface Ink {
  ink: string;
  shadow: string;
  mix: string;
}

export const LIGHT_INK: Ink = { ink: '#f2f7ff', shadow: '0 1px 3px rgba(0, 0, 0, 0.75)', mix: '#ffffff' };
export const DARK_INK: Ink = { ink: '#0a1018', shadow: '0 1px 2px rgba(255, 255, 255, 0.55)', mix: '#000000' };

export function channel(c: number): number {
  const s = c / 255;
  return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
}

export function luminance([r, g, b]: RGB): number {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrast(a: RGB, b: RGB): number {
  const x = luminance(a);
  const y = luminance(b);
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

// The light ink wins ties.
export function inkFor(bg: RGB): Ink {
  return contrast(bg, LIGHT) >= contrast(bg, DARK) ? LIGHT_INK : DARK_INK;
}

export interface Sample {
  rgb: Uint8ClampedArray | number[]; // GRID_W × GRID_H × 3
  naturalW: number;
  naturalH: number;
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The colour behind `el` (in the background element's coordinates): the covered cells of the image
// as drawn (scaled to cover, centred), averaged, halved, and shaded by how little blur there is.
export function backdropColour(sample: Sample | null, el: Rect, bg: Rect, blur: number): RGB {
  if (!sample || bg.width <= 0 || bg.height <= 0) return NO_IMAGE;
  const nw = sample.naturalW > 0 ? sample.naturalW : 16;
  const nh = sample.naturalH > 0 ? sample.naturalH : 9;
  const scale = Math.max(bg.width / nw, bg.height / nh);
  const drawnW = nw * scale;
  const drawnH = nh * scale;
  const offX = bg.left + (bg.width - drawnW) / 2;
  const offY = bg.top + (bg.height - drawnH) / 2;
  const pad = 2 * blur * BLUR_PX;
  const toCol = (x: number) => ((x - offX) / drawnW) * GRID_W;
  const toRow = (y: number) => ((y - offY) / drawnH) * GRID_H;
  const c0 = Math.max(0, Math.floor(toCol(el.left - pad)));
  const c1 = Math.min(GRID_W - 1, Math.ceil(toCol(el.left + el.width + pad)) - 1);
  const r0 = Math.max(0, Math.floor(toRow(el.top - pad)));
  const r1 = Math.min(GRID_H - 1, Math.ceil(toRow(el.top + el.height + pad)) - 1);
  if (c1 < c0 || r1 < r0) return NO_IMAGE;
  let r = 0;
  let g = 0;
  let b = 0;
  let n = 0;
  for (let y = r0; y <= r1; y++) {
    for (let x = c0; x <= c1; x++) {
      const i = (y * GRID_W + x) * 3;
      r += sample.rgb[i];
      g += sample.rgb[i + 1];
      b += sample.rgb[i + 2];
      n++;
    }
  }
  const avg: RGB = [r / n / 2, g / n / 2, b / n / 2];
  const w = shadeWeight(blur);
  return [0, 1, 2].map((k) => avg[k] + (SHADE[k] - avg[k]) * w) as RGB;
}

// Lays translucent backgrounds over a colour, outermost first.
export function overlay(base: RGB, layers: { rgb: RGB; alpha: number }[]): RGB {
  let c = base;
  for (const l of layers) {
    if (!(l.alpha > 0.001)) continue;
    const a = Math.min(1, l.alpha);
    c = [0, 1, 2].map((k) => c[k] * (1 - a) + l.rgb[k] * a) as RGB;
  }
  return c;
}

export function parseCssColour(text: string): { rgb: RGB; alpha: number } | null {
  const m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(text.trim());
  if (!m) return null;
  let alpha = m[4] === undefined ? 1 : parseFloat(m[4]);
  if (m[4]?.endsWith('%')) alpha /= 100;
  return { rgb: [+m[1], +m[2], +m[3]], alpha };
}

// One load per image URL, shared by concurrent callers; a failed or tainted image is forgotten and
// counts as no image.
export class InkCache {
  private done = new Map<string, Sample>();
  private waiting = new Map<string, ((s: Sample | null) => void)[]>();

  constructor(private readonly load: (url: string) => Promise<Sample>) {}

  get(url: string): Sample | null {
    return this.done.get(url) ?? null;
  }

  request(url: string, cb: (s: Sample | null) => void): void {
    const have = this.done.get(url);
    if (have) return cb(have);
    const list = this.waiting.get(url);
    if (list) {
      list.push(cb);
      return;
    }
    this.waiting.set(url, [cb]);
    this.load(url).then(
      (s) => {
        this.done.set(url, s);
        this.finish(url, s);
      },
      () => this.finish(url, null),
    );
  }

  private finish(url: string, s: Sample | null) {
    const list = this.waiting.get(url) ?? [];
    this.waiting.delete(url);
    for (const cb of list) cb(s);
  }
}

// Draws an image into the sample grid in the browser. Reading a tainted canvas throws, which
// rejects like a failed load.
export function loadSample(url: string): Promise<Sample> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      try {
        const c = document.createElement('canvas');
        c.width = GRID_W;
        c.height = GRID_H;
        const g = c.getContext('2d');
        if (!g) throw new Error('no 2d context');
        g.drawImage(img, 0, 0, GRID_W, GRID_H);
        const data = g.getImageData(0, 0, GRID_W, GRID_H).data;
        const rgb = new Uint8ClampedArray(GRID_W * GRID_H * 3);
        for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
          rgb[j] = data[i];
          rgb[j + 1] = data[i + 1];
          rgb[j + 2] = data[i + 2];
        }
        resolve({ rgb, naturalW: img.naturalWidth, naturalH: img.naturalHeight });
      } catch (e) {
        reject(e);
      }
    };
    img.onerror = () => reject(new Error('the background image did not load'));
    img.src = url;
  });
}
