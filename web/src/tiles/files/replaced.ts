// What a paste's Replace sent to the Recycle Bin, kept for the undo of that paste. The back end's
// journal records the copy or move alone (a delete is not recorded), so undoing the paste would
// leave the folder with neither version; the page puts the replaced items back itself once the
// undo of that very paste went through. Shared by every files tile, as the journal is.
import type { FileProvider } from './provider';
import { lastComponent } from './paths';

interface TrashItem { id: string; name: string; originalPath: string }

export interface Replaced {
  // The undo label the journal gave the paste ("Copy 2 items"), to know it is the next undo.
  label: string;
  // The Recycle Bin ids of the replaced items.
  ids: string[];
}

let pending: Replaced | null = null;

export function rememberReplaced(r: Replaced | null) {
  pending = r && r.ids.length ? r : null;
}

// Another action that the journal records (a paste, rename, new folder, undo or redo) comes
// between: what was kept no longer belongs to the next undo.
export function forgetReplaced() {
  pending = null;
}

// Takes what was kept for the next undo, if anything.
export function takeReplaced(): Replaced | null {
  const r = pending;
  pending = null;
  return r;
}

// Sends the items to the Recycle Bin and answers the ids they got there: the items that appeared in
// the Recycle Bin meanwhile under their names. When sending fails part-way, what did go is put back
// before the failure is passed on.
export async function trashForReplace(provider: FileProvider, paths: string[]): Promise<string[]> {
  const list = async (): Promise<TrashItem[]> => (await provider.call('filesListTrash')) ?? [];
  const before = new Set((await list()).map((t) => t.id));
  const names = new Set(paths.map(lastComponent));
  const added = async () => (await list()).filter((t) => !before.has(t.id) && names.has(t.name)).map((t) => t.id);
  try {
    await provider.call('filesDelete', paths);
  } catch (e) {
    const went = await added().catch(() => []);
    if (went.length) await provider.call('filesRestoreTrash', went).catch(() => undefined);
    throw e;
  }
  return added();
}
