// The error banner: which kind of failure a text tells of, what the banner says about it, and which
// item the failure is about. Only a failure about the folder on show (or a folder it lies in) says
// that folder can't be found; a failure about another item names that item.
import { isInside, lastComponent, parentOf, samePath } from './paths';
import { items } from './rules';

export type BannerKind = 'denied' | 'missing' | 'gone' | 'device' | 'exists' | 'other';

export interface Banner { kind: BannerKind; text: string }

// What the page knows of a failure besides its text: the folder on show (or being opened), and the
// items the action acted on (named when the text names none).
export interface FailureContext {
  shown?: string | null;
  items?: string[];
}

const MISSING_FOLDER = "That folder can't be found — it may have been moved, renamed, or deleted.";

const BANNER: [BannerKind, string[], string][] = [
  ['denied', ['permission denied', 'access is denied', 'operation not permitted', 'storage access', 'all files access'],
    "Permission denied — this app doesn't have access to that location."],
  ['missing', ['no such file', 'cannot find the path', 'not a folder', 'cannot open'], MISSING_FOLDER],
  ['device', ['device is not ready', 'no such device', 'network path', 'resource is not available'],
    "That drive isn't available right now — check that it's connected."],
  ['exists', ['already exists'], 'Something with that name already exists there.'],
];

// The back end's texts that name an item, and which part is the item. An item being made (written,
// created) that "can't be found" is missing its folder, so for those the folder is what failed.
const NAMED: [RegExp, 'item' | 'folder'][] = [
  [/^cannot open (?:a terminal here|the "Open with" dialog|the clipboard)\b/, 'item'],
  [/^cannot read free space:/, 'item'],
  [/^cannot move (.+) to the Recycle Bin: /, 'item'],
  [/^(.+) is not a folder$/, 'item'],
  [/^the Recycle Bin item's contents are missing: (.+)$/, 'item'],
  [/^copied (.+?) but could not remove the original: /, 'item'],
  [/^cannot save the shortcut for (.+?): /, 'item'],
  [/^cannot (?:write|create|recreate) (.+?): /, 'folder'],
  [/^cannot (?:open|copy|move|duplicate|delete|read|change|rename|restore|remove|extract) (.+?): /, 'item'],
];

// The item a back-end failure text is about, as the text spells it (a path or a bare name); null
// when the text names none.
export function failedItem(text: string): string | null {
  for (const [re, part] of NAMED) {
    const m = re.exec(text);
    if (!m) continue;
    if (m[1] === undefined) return null;
    if (part === 'item') return m[1];
    // A bare name says nothing of its folder.
    return /[\\/]/.test(m[1]) ? parentOf(m[1]) : null;
  }
  return null;
}

// Several failures of one action (a delete of many items): the first is told, with how many more.
export class MoreFailures extends Error {
  constructor(readonly first: unknown, readonly more: number, readonly what: string) {
    super(failureText(first));
  }
}

export function failureText(raw: unknown): string {
  return String(raw instanceof Error ? raw.message : raw).replace(/^Error: /, '');
}

export function classifyError(raw: unknown, ctx: FailureContext = {}): Banner {
  if (raw instanceof MoreFailures) {
    const first = classifyError(raw.first, ctx);
    return { kind: first.kind, text: `${first.text} ${items(raw.more)} more could not be ${raw.what} either.` };
  }
  const text = failureText(raw);
  const low = text.toLowerCase();
  for (const [kind, frags, shown] of BANNER) {
    if (!frags.some((f) => low.includes(f))) continue;
    if (kind === 'exists') {
      // A restore that put back what it could names each item whose name was taken.
      const names = text.split('; ').map(failedItem).filter((n): n is string => n !== null).map(lastComponent);
      if (!names.length) return { kind, text: shown };
      return { kind, text: `${names.map((n) => `"${n}"`).join(', ')} already ${names.length === 1 ? 'exists' : 'exist'} there.` };
    }
    if (kind !== 'missing') return { kind, text: shown };
    const item = failedItem(text) ?? (ctx.items?.length === 1 ? ctx.items[0] : null);
    if (item === null) return { kind: 'other', text };
    // The folder on show, or a folder above it, is what went.
    if (ctx.shown && (samePath(item, ctx.shown) || isInside(ctx.shown, item))) return { kind: 'missing', text: MISSING_FOLDER };
    return { kind: 'gone', text: `"${lastComponent(item)}" can't be found — it may have been moved, renamed, or deleted.` };
  }
  return { kind: 'other', text };
}
