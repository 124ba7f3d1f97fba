// What the item menu and the background menu offer, in their order, and what each entry does.
import type { MenuItem } from './Menu';
import type { Place } from './Sidebar';
import type { Entry, SortKey } from './rules';
import { pin, setTag, TAGS, unpin, type Pin } from './stores';
import type { UndoAsk } from './undoRules';

export interface ItemMenuActions {
  openRow(e: Entry): void;
  openWith(path: string): void;
  startRename(list: Entry[]): void;
  duplicate(paths: string[]): void;
  toClipboard(list: Entry[], cut: boolean): void;
  copyAsPath(list: Entry[]): void;
  compress(paths: string[]): void;
  extract(paths: string[]): void;
  createShortcuts(paths: string[], dest: string, done: string): void;
  openTerminal(path: string): void;
  info(list: Entry[]): void;
  askDelete(list: Entry[], permanent: boolean): void;
}

export function itemMenuEntries(list: Entry[], c: { dir: string | null; places: Place[]; pins: Pin[]; tagMap: Record<string, string>; act: ItemMenuActions }): MenuItem[] {
  const { act } = c;
  const single = list.length === 1;
  const desktop = c.places.find((p) => p.label === 'Desktop');
  const allZip = list.every((x) => !x.dir && x.name.toLowerCase().endsWith('.zip'));
  const isPinned = single && c.pins.some((p) => p.path === list[0].path);
  const paths = list.map((x) => x.path);
  return [
    { label: 'Open', disabled: !single, run: () => act.openRow(list[0]) },
    { label: 'Open with…', disabled: !(single && !list[0].dir), run: () => act.openWith(list[0].path) },
    { label: single ? 'Rename' : 'Rename… (batch)', run: () => act.startRename(list) },
    { label: 'Duplicate', run: () => act.duplicate(paths) },
    'sep',
    { label: 'Cut', run: () => act.toClipboard(list, true) },
    { label: 'Copy', run: () => act.toClipboard(list, false) },
    { label: 'Copy as path', run: () => act.copyAsPath(list) },
    'sep',
    { label: 'Compress to Zip', run: () => act.compress(paths) },
    ...(allZip ? [{ label: 'Extract All…', run: () => act.extract(paths) }] : []),
    { label: 'Create shortcut', run: () => c.dir && act.createShortcuts(paths, c.dir, paths.length === 1 ? 'Created shortcut' : `Created ${paths.length} shortcuts`) },
    {
      label: 'Send to > Desktop (create shortcut)', disabled: !desktop,
      run: () => desktop && act.createShortcuts(paths, desktop.path, paths.length === 1 ? 'Created shortcut on Desktop' : `Created ${paths.length} shortcuts on Desktop`),
    },
    ...(single && list[0].dir ? [{ label: 'Open in Terminal', run: () => act.openTerminal(list[0].path) }] : []),
    {
      label: isPinned ? 'Remove from Quick access' : 'Pin to Quick access', disabled: !(single && list[0].dir),
      run: () => (isPinned ? unpin(list[0].path) : pin(list[0].path, list[0].name)),
    },
    'sep',
    ...TAGS.map((t) => ({ label: `Tag: ${t.label}`, swatch: t.color, run: () => setTag(paths, t.id) })),
    { label: 'Clear color tag', disabled: !paths.some((p) => c.tagMap[p]), run: () => setTag(paths, null) },
    'sep',
    { label: single ? 'Get Info' : `Get Info (${list.length} items)`, run: () => act.info(list) },
    { label: 'Delete', danger: true, run: () => act.askDelete(list, false) },
  ];
}

export function backgroundMenuEntries(c: {
  canPaste: boolean;
  // One look at the journal: each label and the id of the record it names.
  peek: { undo?: string | null; redo?: string | null; undoId?: string | null; redoId?: string | null } | null;
  showExt: boolean;
  showHidden: boolean;
  newFolder(): void;
  newTextDocument(): void;
  paste(): void;
  openTerminal(): void;
  undo(ask: UndoAsk): void;
  redo(ask: UndoAsk): void;
  sort(k: SortKey): void;
  toggleHidden(): void;
  toggleExt(): void;
  refresh(): void;
}): MenuItem[] {
  const sortBy = (k: SortKey) => () => c.sort(k);
  return [
    { label: 'New Folder', run: c.newFolder },
    { label: 'New Text Document', run: c.newTextDocument },
    { label: 'Paste', disabled: !c.canPaste, run: c.paste },
    { label: 'Open in Terminal', run: c.openTerminal },
    // Each entry acts on the record its label names, never on one that became the newest since.
    ...(c.peek?.undo ? [{ label: `Undo ${c.peek.undo}`, run: () => c.undo({ via: 'menu', id: c.peek?.undoId ?? null, label: c.peek?.undo ?? null }) }] : []),
    ...(c.peek?.redo ? [{ label: `Redo ${c.peek.redo}`, run: () => c.redo({ via: 'menu', id: c.peek?.redoId ?? null, label: c.peek?.redo ?? null }) }] : []),
    'sep',
    { label: 'Sort by Name', run: sortBy('name') },
    { label: 'Sort by Date Modified', run: sortBy('modified') },
    { label: 'Sort by Size', run: sortBy('size') },
    { label: 'Sort by Type', run: sortBy('type') },
    { label: 'Show hidden items', checked: c.showHidden, run: c.toggleHidden },
    { label: c.showExt ? 'Hide extensions' : 'Show extensions', run: c.toggleExt },
    { label: 'Refresh', run: c.refresh },
  ];
}
