// How a mark stands out in a picture of its square (a JPEG from Playwright): the share of the
// square's pixels that belong to the mark, and the contrast ratio between the mark and the ground.
// The ground is the most common lightness; the mark is what differs from it by a clear step.
import jpeg from 'jpeg-js';

const lum = (r: number, g: number, b: number) => {
  const c = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
};

export function inkOf(picture: Buffer): { share: number; contrast: number } {
  const { data, width, height } = jpeg.decode(picture, { useTArray: true });
  // Leave out the square's edge (its border and bevel).
  const edge = Math.round(Math.min(width, height) * 0.12);
  const values: number[] = [];
  for (let y = edge; y < height - edge; y++)
    for (let x = edge; x < width - edge; x++) {
      const i = (y * width + x) * 4;
      values.push(lum(data[i], data[i + 1], data[i + 2]));
    }
  const sorted = [...values].sort((a, b) => a - b);
  const ground = sorted[Math.floor(sorted.length / 2)];
  const ratio = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  const ink = values.filter((v) => ratio(v, ground) > 1.5);
  if (!ink.length) return { share: 0, contrast: 1 };
  const far = ink.reduce((best, v) => (ratio(v, ground) > ratio(best, ground) ? v : best), ink[0]);
  return { share: ink.length / values.length, contrast: ratio(far, ground) };
}
