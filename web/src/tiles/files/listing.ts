// Asking the provider for a folder's listing: the one way every part of the tile does it (the
// folder on show, inline expansions, the columns, the crumbs' sibling menus, address suggestions
// and the sidebar's trees).
import type { FileProvider } from './provider';
import type { Entry, SortKey } from './rules';

export interface Listing { dir: string; parent: string | null; folders: Entry[]; files: Entry[]; truncated: boolean }

export interface ListOpts { showHidden: boolean; limit: number; sortBy: SortKey; sortDesc: boolean }

// The options of a listing; the order is by name, ascending, unless one is given.
export function listOpts(showHidden: boolean, limit: number, sortBy: SortKey = 'name', sortDesc = false): ListOpts {
  return { showHidden, limit, sortBy, sortDesc };
}

// What identifies a listing asked for: the folder and every option.
export const listKey = (path: string, opts: ListOpts) => JSON.stringify([path, opts.showHidden, opts.limit, opts.sortBy, opts.sortDesc]);

// The folder's listing; an answer without folders or files reads as holding none.
export async function listFolder(provider: FileProvider, dir: string, opts: ListOpts): Promise<Listing> {
  const l = (await provider.call('filesList', dir, opts)) ?? {};
  return { dir: l.dir ?? dir, parent: l.parent ?? null, folders: l.folders ?? [], files: l.files ?? [], truncated: !!l.truncated };
}

// The folders first, then the files, as the listing gives them.
export const entriesOf = (l: Pick<Listing, 'folders' | 'files'>): Entry[] => [...l.folders, ...l.files];

// A listing being read by a part of the tile: still loading, read (its entries, maybe none), or
// failed. A failed one is never drawn as an empty folder: it says what failed and offers to try
// again.
export type Read<T> = T[] | 'loading' | { failed: string };

export function readFailed<T>(r: Read<T> | undefined): r is { failed: string } {
  return typeof r === 'object' && r !== null && !Array.isArray(r);
}

// What a failed listing says, with the back end's own words for why.
export function cannotRead(reason: string): string {
  return `Couldn't read this folder — ${reason}`;
}
