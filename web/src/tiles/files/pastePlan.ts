// The plan of a paste: which pasted items clash with the destination's rows, what Skip leaves out
// and what Replace sends to the Recycle Bin first, and the clash dialog's question.
import { isInside, lastComponent, parentOf, samePath } from './paths';

export type ClashChoice = 'skip' | 'keep' | 'replace';

export interface PasteInput {
  paths: string[];
  cut: boolean;
  destDir: string;
  // Paths of the rows the destination folder holds now.
  rows: { name: string; path: string }[];
}

export interface PastePlan {
  // Names of the destination's items that clash with a pasted item (shown in the dialog).
  clashes: string[];
  // What to send to the Recycle Bin first (Replace only).
  trash: string[];
  // What to copy or move afterwards.
  paste: string[];
  // What Skip leaves where it is (a cut keeps these on the clipboard).
  skipped: string[];
  // Why the choice cannot go ahead, when it cannot: then nothing is trashed or pasted.
  refused: string | null;
}

// An item pasted into the folder it already lies in is not a clash with itself: copying it there
// makes a second copy under a free name, moving it there leaves it where it is. Counting it as a
// clash would let Replace send the very items being pasted to the Recycle Bin. Nor may Replace
// send to the Recycle Bin a folder that holds an item being pasted, or an item inside a folder
// being pasted: that would throw away what is to be pasted, so such a Replace is refused whole.
export function planPaste(input: PasteInput, choice: ClashChoice | null): PastePlan {
  const rowByName = new Map(input.rows.map((r) => [r.name, r.path]));
  const clashes: string[] = [];
  const paste: string[] = [];
  const skipped: string[] = [];
  let refused: string | null = null;
  // Names already taken by an earlier pasted item (search results from two folders may hold two
  // of one name): a clash like any other, never one item silently replacing the other. Skip
  // leaves the later ones out; Keep Both and Replace keep both (the back end numbers the later).
  const pasted = new Set<string>();
  for (const p of input.paths) {
    const home = samePath(parentOf(p), input.destDir);
    if (home) {
      if (!input.cut) paste.push(p);
      continue;
    }
    const name = lastComponent(p);
    if (pasted.has(name)) {
      if (!clashes.includes(name)) clashes.push(name);
      if (choice === 'skip') {
        skipped.push(p);
        continue;
      }
    }
    pasted.add(name);
    const existing = rowByName.get(name);
    if (existing !== undefined) {
      if (!clashes.includes(name)) clashes.push(name);
      if (choice === 'replace' && !refused) {
        if (isInside(p, existing)) refused = `Can't replace "${name}" with an item from inside it — nothing was moved.`;
        else if (isInside(existing, p)) refused = `Can't replace "${name}" with a folder that holds it — nothing was moved.`;
      }
      if (choice === 'skip') {
        skipped.push(p);
        continue;
      }
    }
    paste.push(p);
  }
  if (refused) return { clashes, trash: [], paste: [], skipped: [], refused };
  const trash =
    choice === 'replace'
      ? clashes.filter((n) => rowByName.has(n)).map((n) => rowByName.get(n)!).filter((p) => !input.paths.some((q) => samePath(q, p)))
      : [];
  return { clashes, trash, paste, skipped, refused };
}

// The clash dialog's question: 'a.txt' already exists / 3 items already exist.
export function clashQuestion(names: string[]): string {
  const subject = names.length === 1 ? `"${names[0]}"` : `${names.length} items`;
  return `${subject} already ${names.length === 1 ? 'exists' : 'exist'} in this folder.`;
}
