// Undo and redo take back exactly the action the person means. The back end's journal is shared by
// every tile and window, and a paste is recorded only when it ends: so the page names the record
// it means by its id, and an operation of this tile that is still running is waited for (Ctrl+Z)
// or named (the menus, whose label was about another record), never passed over for an older one.
import type { FileProvider } from './provider';
import { items } from './rules';

// The operations that leave an undo record, and what the working line says while one runs.
// namesRecord: the operation answers the id of the record it made (the pastes and duplicate);
// the others answer what they made, and their record is the newest one once they ended.
const RECORDED: Record<string, { noun: string; namesRecord: boolean; working(args: any[]): string }> = {
  filesCopy: { noun: 'paste', namesRecord: true, working: (a) => `Pasting ${items(count(a[0]))}…` },
  filesMove: { noun: 'paste', namesRecord: true, working: (a) => `Pasting ${items(count(a[0]))}…` },
  filesDuplicate: { noun: 'duplicate', namesRecord: true, working: (a) => `Duplicating ${items(count(a[0]))}…` },
  filesRename: { noun: 'rename', namesRecord: false, working: () => 'Renaming…' },
  filesMkdir: { noun: 'new folder', namesRecord: false, working: () => 'Creating the folder…' },
};
const count = (x: unknown) => (Array.isArray(x) ? x.length : 1);

type RecordMade = string | null | undefined;

interface Running {
  noun: string;
  text: string;
  // The id of the record it made; null when it made none (it failed before anything was done);
  // undefined when it succeeded without naming its record.
  done: Promise<RecordMade>;
}

// The operations of one tile that leave a record, while they run.
export class TileOps {
  private running: Running[] = [];
  // Those ended, in the order they ended: the newest record of the tile is the last one's.
  private ended: { noun: string; id: RecordMade }[] = [];
  constructor(private onChange: (working: string | null) => void = () => undefined) {}

  // The provider as the tile's actions use it: every recorded operation is known while it runs.
  wrap(provider: FileProvider): FileProvider {
    const call = (op: string, ...args: any[]) => {
      const kind = RECORDED[op];
      const p = provider.call(op, ...args);
      if (kind) this.track(kind.noun, kind.working(args), p, kind.namesRecord);
      return p;
    };
    return new Proxy(provider, { get: (t, k) => (k === 'call' ? call : (t as any)[k]) });
  }

  // Known as running from the person's action on (a paste reads the clipboard before it calls
  // the back end), till p ends; with namesRecord p answers the id of the record made, or anything
  // else for none; without, any answer means success and the record is found by a look.
  track<T>(noun: string, text: string, p: Promise<T>, namesRecord = true): Promise<T> {
    const made = (v: T): RecordMade => (!namesRecord ? undefined : typeof v === 'string' ? v : null);
    const run: Running = { noun, text, done: p.then(made, () => null) };
    this.running.push(run);
    this.changed();
    void run.done.then((id) => {
      this.running = this.running.filter((r) => r !== run);
      this.ended = [...this.ended.slice(-19), { noun: run.noun, id }];
      this.changed();
    });
    return p;
  }

  // The newest running operation, or null.
  get current(): Running | null {
    return this.running[this.running.length - 1] ?? null;
  }

  // Waits until nothing of the tile runs (what starts meanwhile included); answers the operation
  // that ended last and the record it made.
  async settle(): Promise<{ noun: string; id: RecordMade } | null> {
    while (this.running.length) await Promise.all(this.running.map((r) => r.done));
    return this.ended[this.ended.length - 1] ?? null;
  }

  private changed() {
    this.onChange(this.current?.text ?? null);
  }
}

export type UndoWhich = 'undo' | 'redo';
// Where the person asked: a key (nothing shown beforehand), or a menu entry showing a label that
// came with an id from the same look at the journal.
export type UndoAsk = { via: 'key' } | { via: 'menu'; id: string | null; label: string | null };

export interface UndoPlan {
  // Call the back end with this id...
  id?: string | null;
  // ...shown to the person as this label (for a refusal's text)...
  label?: string | null;
  // ...or do nothing and tell this.
  say?: string;
}

const did = (which: UndoWhich) => (which === 'undo' ? 'undone' : 'redone');

// What an undo or redo acts on. peek is asked only when the key gave nothing to name.
export async function planUndo(
  which: UndoWhich,
  ask: UndoAsk,
  ops: TileOps,
  peek: () => Promise<{ undo?: string | null; redo?: string | null; undoId?: string | null; redoId?: string | null } | null>,
): Promise<UndoPlan> {
  const running = ops.current;
  if (running) {
    // A menu's label was about another record; a redo list is emptied by the record to come.
    if (ask.via === 'menu' || which === 'redo') return { say: `Nothing was ${did(which)}: the ${running.noun} is still running.` };
    const settled = await ops.settle();
    if (!settled || settled.id === undefined) {
      // It ended well and its record is the newest one: a look names it.
      const p = await peek().catch(() => null);
      return { id: p?.undoId ?? null, label: p?.undo ?? `the ${settled?.noun ?? running.noun}` };
    }
    if (!settled.id) return { say: `Nothing was undone: the ${settled.noun} made no change to undo.` };
    return { id: settled.id, label: `the ${settled.noun}` };
  }
  if (ask.via === 'menu') return { id: ask.id, label: ask.label };
  const p = await peek().catch(() => null);
  const id = which === 'undo' ? p?.undoId : p?.redoId;
  const label = which === 'undo' ? p?.undo : p?.redo;
  return { id: id ?? null, label: label ?? null };
}

// A refusal of the back end because the record named is no longer the next one, in the person's
// words: what they were shown was not acted on, and nothing else was either.
export function refusalText(which: UndoWhich, label: string | null | undefined, error: string): string | null {
  const what = !label ? 'that action' : label.startsWith('the ') ? label : `"${label}"`;
  if (/is not the next one to (undo|redo)/.test(error))
    return `Nothing was ${did(which)}: ${what} is no longer the newest action — another window or tile acted since.`;
  if (/can no longer be (undone|redone)/.test(error))
    return `Nothing was ${did(which)}: ${what} was already ${did(which)} or is too old.`;
  return null;
}
