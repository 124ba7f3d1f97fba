// The minesweeper sounds built from numbers when the account has no generated take for them:
// struck tones and filtered noise, mixed into a stereo clip.

export interface SynthClip {
  seconds: number;
  left: Float32Array;
  right: Float32Array;
}

export function synthLength(slot: string, big: boolean): number {
  switch (slot) {
    case 'ms-win':
      return 1.65;
    case 'ms-boom':
      return 1.05;
    case 'ms-flag':
      return 0.18;
    default:
      return big ? 0.34 : 0.13;
  }
}

export function isBig(weight: number): boolean {
  return weight > 5;
}

// A struck tone at time t after its start, frequency f, decay d.
export function tone(t: number, f: number, d: number): number {
  if (t < 0) return 0;
  const attack = Math.min(1, t / 0.003);
  return (
    attack *
    (Math.sin(2 * Math.PI * f * t) * Math.exp(-t / d) +
      0.22 * Math.sin(2 * Math.PI * 2.76 * f * t) * Math.exp(-t / (0.35 * d)) +
      0.06 * Math.sin(2 * Math.PI * 5.4 * f * t) * Math.exp(-t / 0.025))
  );
}

const WIN_NOTES = [493.883, 622.254, 739.989, 987.767];

export function synthesize(slot: string, big: boolean, lifted: boolean, sampleRate: number): SynthClip {
  const seconds = synthLength(slot, big);
  const count = Math.max(1, Math.round(seconds * sampleRate));
  const left = new Float32Array(count);
  const right = new Float32Array(count);
  let state = 74293;
  let s = 0;
  for (let i = 0; i < count; i++) {
    const t = i / sampleRate;
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const n = state / 2 ** 31 - 1;
    s += 0.13 * (n - s);
    let h = 0;
    let w = 0;
    if (slot === 'ms-reveal') {
      h = 0.42 * tone(t, 740, 0.026) + 0.16 * s * Math.exp(-t / 0.017);
      if (big) {
        h += 0.12 * tone(t - 0.032, 1110, 0.075) + 0.08 * tone(t - 0.068, 1480, 0.09);
        w = 0.025 * tone(t - 0.045, 1482, 0.1);
      }
    } else if (slot === 'ms-flag') {
      const f1 = lifted ? 620 : 960;
      const f2 = lifted ? 430 : 1280;
      h = 0.4 * tone(t, f1, 0.023) + 0.2 * (n - s) * Math.exp(-t / 0.022) * Math.min(1, t / 0.005) +
        0.12 * tone(t - 0.025, f2, 0.025);
    } else if (slot === 'ms-boom') {
      const v = Math.min(1, t / 0.006);
      const L = Math.sin(2 * Math.PI * (62 * t + 4 * (1 - Math.exp(-18 * t))));
      h = v * (0.6 * L * Math.exp(-t / 0.17) + 0.6 * s * Math.exp(-t / 0.2) + 0.08 * n * Math.exp(-t / 0.035));
      w = 0.08 * s * Math.exp(-t / 0.24);
    } else if (slot === 'ms-win') {
      WIN_NOTES.forEach((note, k) => {
        h += 0.18 * tone(t - 0.105 * k, note, 0.3 + 0.035 * k);
        w += (k % 2 === 0 ? -1 : 1) * 0.025 * tone(t - 0.105 * k - 0.019, 1.001 * note, 0.38);
      });
      h += 0.085 * tone(t - 0.34, 246.942, 0.4);
    }
    const x = Math.min(1, Math.max(0, (seconds - t) / 0.035));
    left[i] = Math.tanh(h + w) * x;
    right[i] = Math.tanh(h - w) * x;
  }
  return { seconds, left, right };
}
