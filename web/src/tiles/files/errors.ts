// The error banner: which kind of failure a text tells of, what the banner says about it, and which
// item the failure is about. Only a failure about the folder on show (or a folder it lies in) says
// that folder can't be found; a failure about another item names that item.
import { isInside, lastComponent, parentOf, samePath } from './paths';
import { items, namesShown } from './rules';

export type BannerKind = 'denied' | 'missing' | 'gone' | 'device' | 'exists' | 'other';

// `detail`: the back end's own words under the banner's line, when that line alone would lose
// which item failed and why.
// `retry`: the folder whose listing failed, which the banner offers to read again.
export interface Banner { kind: BannerKind; text: string; detail?: string; retry?: string }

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
  [/^cannot (?:open|copy|move|replace|duplicate|delete|read|change|rename|restore|remove|extract) (.+?): /, 'item'],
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

// A bare system error ("Permission denied (os error 13)") names no item: there is nothing more in it
// than the banner's own line says.
const bare = (text: string) => /^[^:]*\(os error \d+\)$/.test(text.trim());

export function classifyError(raw: unknown, ctx: FailureContext = {}): Banner {
  if (raw instanceof MoreFailures) {
    const first = classifyError(raw.first, ctx);
    return { ...first, text: `${first.text} ${items(raw.more)} more could not be ${raw.what} either.` };
  }
  const text = failureText(raw);
  // One action that failed for several items names each ("cannot delete …: …; cannot delete …").
  const parts = text.split('; ');
  if (parts.length > 1 && parts.every((p) => /^cannot /.test(p))) {
    const each = parts.map((p) => classifyError(p, ctx));
    if (each.every((b) => b.kind === 'gone')) {
      const { shown, more } = namesShown(parts.map((p) => `"${lastComponent(failedItem(p)!)}"`));
      return { kind: 'gone', text: `${shown.join(', ')}${more ? ` ${more}` : ''} can't be found — they may have been moved, renamed, or deleted.` };
    }
    if (!each.every((b) => b.kind === 'exists')) {
      const { shown, more } = namesShown(parts);
      return { kind: each.every((b) => b.kind === each[0].kind) ? each[0].kind : 'other', text: each[0].text, detail: shown.join('; ') + (more ? ` ${more}` : '') };
    }
  }
  const low = text.toLowerCase();
  for (const [kind, frags, shown] of BANNER) {
    if (!frags.some((f) => low.includes(f))) continue;
    if (kind === 'exists') {
      // A restore that put back what it could names each item whose name was taken.
      const names = text.split('; ').map(failedItem).filter((n): n is string => n !== null).map(lastComponent);
      if (!names.length) return bare(text) ? { kind, text: shown } : { kind, text: shown, detail: text };
      return { kind, text: `${names.map((n) => `"${n}"`).join(', ')} already ${names.length === 1 ? 'exists' : 'exist'} there.` };
    }
    // The banner's line says what kind of failure it is; the item and the reason stay in view.
    if (kind !== 'missing') {
      if (!bare(text)) return { kind, text: shown, detail: text };
      if (!ctx.items?.length) return { kind, text: shown };
      const about = namesShown(ctx.items.map((p) => `"${lastComponent(p)}"`));
      return { kind, text: shown, detail: `${about.shown.join(', ')}${about.more ? ` ${about.more}` : ''}: ${text}` };
    }
    const item = failedItem(text) ?? (ctx.items?.length === 1 ? ctx.items[0] : null);
    if (item === null) return { kind: 'other', text };
    // The folder on show, or a folder above it, is what went.
    if (ctx.shown && (samePath(item, ctx.shown) || isInside(ctx.shown, item))) return { kind: 'missing', text: MISSING_FOLDER };
    return { kind: 'gone', text: `"${lastComponent(item)}" can't be found — it may have been moved, renamed, or deleted.` };
  }
  return { kind: 'other', text };
}

// A banner as one line of text, for the places that show a failure in a line of their own (the
// Recycle Bin panel, Get Info): the item and the reason stay in it.
export function bannerLine(b: Banner): string {
  return b.detail ? `${b.text} ${b.detail}` : b.text;
}
