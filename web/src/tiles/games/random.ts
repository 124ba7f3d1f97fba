// The games' source of chance. Every rule that tosses a coin or lays mines takes one of these, so a
// test can seed it and get the same game every run.
export type Random = () => number;

export const systemRandom: Random = () => Math.random();

// A small seeded generator (mulberry32): values in [0, 1), the same sequence for the same seed.
export function seededRandom(seed: number): Random {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
