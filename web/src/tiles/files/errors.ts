// The error banner: which kind of failure a text tells of, and what the banner says about it.

export type BannerKind = 'denied' | 'missing' | 'device' | 'exists' | 'other';

const BANNER: [BannerKind, string[], string][] = [
  ['denied', ['permission denied', 'access is denied', 'operation not permitted', 'storage access', 'all files access'],
    "Permission denied — this app doesn't have access to that location."],
  ['missing', ['no such file', 'cannot find the path', 'not a folder', 'cannot open'],
    "That folder can't be found — it may have been moved, renamed, or deleted."],
  ['device', ['device is not ready', 'no such device', 'network path', 'resource is not available'],
    "That drive isn't available right now — check that it's connected."],
  ['exists', ['already exists'], 'Something with that name already exists there.'],
];

export function classifyError(raw: unknown): { kind: BannerKind; text: string } {
  const text = String(raw instanceof Error ? raw.message : raw).replace(/^Error: /, '');
  const low = text.toLowerCase();
  for (const [kind, frags, shown] of BANNER) {
    if (frags.some((f) => low.includes(f))) return { kind, text: shown };
  }
  return { kind: 'other', text };
}
