// The files tile's keyboard: which key does what, in every view and in the columns view's own way.
import { moveFocus, typeAhead, type TypeAhead } from './navigation';
import type { View } from './rows';
import type { Entry } from './rules';

// What the keys act on and with, as the file manager has it when the key is pressed.
export interface KeyTarget {
  // A rename, new-folder or address field is being edited: the keys are the field's.
  editing: boolean;
  view: View;
  readOnly: boolean;
  rows: Entry[];
  focus: number;
  // What the file actions act on: the selected rows in the order shown, never a row that is merely
  // focused (only Get Info and Enter fall back to the focused row).
  selection: Entry[];
  gridColumns(): number;
  viewHeight(): number;
  // The names as shown, for type-ahead.
  names(): string[];
  typed: { current: TypeAhead };
  back(): void;
  forward(): void;
  up(): void;
  togglePreview(): void;
  newFolder(): void;
  newTab(): void;
  closeTab(): void;
  // The next or previous tab; false when there is no other tab.
  switchTab(back: boolean): boolean;
  reload(): void;
  editAddress(): void;
  duplicate(list: Entry[]): void;
  selectAll(): void;
  toClipboard(list: Entry[], cut: boolean): void;
  paste(): void;
  undo(): void;
  redo(): void;
  askDelete(list: Entry[], permanent: boolean): void;
  startRename(list: Entry[]): void;
  info(list: Entry[]): void;
  openRow(e: Entry): void;
  quickLook(): void;
  focusTo(i: number, extend: boolean): void;
  // The columns view's own keys; false when the key is not one of them.
  columnKey(key: string): boolean;
}

export function onFilesKey(ev: React.KeyboardEvent, t: KeyTarget) {
  if ((ev.target as HTMLElement).closest('input, textarea') || t.editing) return;
  const ctrl = ev.ctrlKey || ev.metaKey;
  const key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
  const list = t.selection;
  if ((ev.altKey && ev.key === 'ArrowLeft') || (ev.metaKey && ev.key === '[') || (ev.key === 'Backspace' && !ctrl)) t.back();
  else if ((ev.altKey && ev.key === 'ArrowRight') || (ev.metaKey && ev.key === ']')) t.forward();
  else if ((ev.altKey || ev.metaKey) && ev.key === 'ArrowUp') t.up();
  else if (ev.altKey && key === 'p') t.togglePreview();
  else if (ctrl && ev.shiftKey && key === 'n') t.newFolder();
  else if (ctrl && key === 't') t.newTab();
  else if (ctrl && key === 'w') t.closeTab();
  else if (ev.ctrlKey && ev.key === 'Tab') {
    if (!t.switchTab(ev.shiftKey)) return;
  } else if (ev.key === 'F5') t.reload();
  else if ((ctrl && key === 'l') || (ev.altKey && key === 'd')) t.editAddress();
  else if (ctrl && key === 'd') {
    if (list.length && !t.readOnly) t.duplicate(list);
  } else if (ctrl && key === 'a') t.selectAll();
  else if (ctrl && key === 'c') t.toClipboard(list, false);
  else if (ctrl && key === 'x') t.toClipboard(list, true);
  else if (ctrl && key === 'v') t.paste();
  else if (ctrl && (key === 'y' || (ev.shiftKey && key === 'z'))) t.redo();
  else if (ctrl && key === 'z') t.undo();
  else if (ev.key === 'Delete' || (ctrl && ev.key === 'Backspace')) t.askDelete(list, ev.shiftKey);
  else if (ev.key === 'F2') t.startRename(list);
  else if ((ev.altKey && ev.key === 'Enter') || (ctrl && key === 'i')) {
    // Get Info with nothing selected shows the focused row's.
    const about = list.length ? list : t.rows.slice(t.focus, t.focus + 1);
    if (about.length) t.info(about);
  } else if (t.view === 'columns' && !ctrl && !ev.altKey && t.columnKey(ev.key)) {
    // handled by the columns view's own keys
  } else if (ev.key === 'Enter' && !ev.altKey) {
    const target = list.length === 1 ? list[0] : t.rows[t.focus];
    if (target) t.openRow(target);
  } else if (ev.key === ' ') t.quickLook();
  else {
    // The gallery's filmstrip runs sideways: Left and Right step along it.
    const sideways = t.view === 'gallery' && (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') && t.rows.length > 0;
    const to = sideways
      ? Math.max(0, Math.min(t.rows.length - 1, t.focus + (ev.key === 'ArrowRight' ? 1 : -1)))
      : moveFocus(ev.key, t.focus, t.rows.length, t.gridColumns(), t.viewHeight(), t.view === 'grid');
    if (to != null) t.focusTo(to, ev.shiftKey);
    else if (ev.key.length === 1 && !ctrl && !ev.altKey) {
      const r = typeAhead(t.typed.current, ev.key, Date.now(), t.names(), t.focus);
      t.typed.current = r.state;
      if (r.index != null) t.focusTo(r.index, false);
    } else return;
  }
  ev.preventDefault();
}

// Keys of the columns view: Up, Down, Home and End move its choice through the folder's rows,
// Right opens the chosen folder, Left goes up, Enter opens the choice, letters type ahead.
export function columnKey(key: string, c: {
  rows: Entry[];
  // The path chosen in the folder on show.
  chosen: string | null;
  choose(i: number): void;
  open(path: string): void;
  up(): void;
  openRow(e: Entry): void;
  names(): string[];
  typed: { current: TypeAhead };
}): boolean {
  const { rows } = c;
  const at = rows.findIndex((r) => r.path === c.chosen);
  if (key === 'ArrowDown') c.choose(Math.min(rows.length - 1, at + 1));
  else if (key === 'ArrowUp') c.choose(Math.max(0, at - 1));
  else if (key === 'Home') c.choose(0);
  else if (key === 'End') c.choose(rows.length - 1);
  else if (key === 'ArrowRight') {
    if (at >= 0 && rows[at].dir) c.open(rows[at].path);
  } else if (key === 'ArrowLeft') c.up();
  else if (key === 'Enter') {
    if (at >= 0) c.openRow(rows[at]);
  } else if (key.length === 1 && key !== ' ') {
    const r = typeAhead(c.typed.current, key, Date.now(), c.names(), Math.max(0, at));
    c.typed.current = r.state;
    if (r.index != null) c.choose(r.index);
  } else return false;
  return true;
}
