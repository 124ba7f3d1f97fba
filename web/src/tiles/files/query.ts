// The search box: the name text and the filter tokens it holds, and whether a row matches them.
import { kindDescription } from './kinds';
import { extensionOf, type Entry } from './rules';

export type Filter = (e: Entry) => boolean;

export interface Query {
  text: string;
  filters: Filter[];
}

const DAY = 86400000;
const UNITS: Record<string, number> = { b: 1, kb: 1024, mb: 1048576, gb: 1073741824 };

function compare(op: string, a: number, b: number, bare: 'eq' | 'ge'): boolean {
  switch (op) {
    case '>':
      return a > b;
    case '>=':
      return a >= b;
    case '<':
      return a < b;
    case '<=':
      return a <= b;
    default:
      return bare === 'eq' ? a === b : a >= b;
  }
}

// Splits the search box into the name text and its filter tokens (kind:, type:, size:,
// datemodified:, date:); a token whose value does not parse adds no condition.
export function parseQuery(raw: string, now = Date.now()): Query {
  const words: string[] = [];
  const filters: Filter[] = [];
  for (const w of raw.split(/\s+/).filter(Boolean)) {
    const m = /^(kind|type|size|datemodified|date):(.+)$/i.exec(w);
    if (!m) {
      words.push(w);
      continue;
    }
    const key = m[1].toLowerCase();
    const value = m[2];
    if (key === 'kind' || key === 'type') {
      const v = value.toLowerCase();
      filters.push((e) => kindDescription(e).toLowerCase().includes(v) || extensionOf(e.name) === v);
    } else if (key === 'size') {
      const s = /^(>=|<=|>|<)?(\d+(?:\.\d+)?)(b|kb|mb|gb)?$/i.exec(value);
      if (!s) continue;
      const bytes = parseFloat(s[2]) * UNITS[(s[3] ?? 'b').toLowerCase()];
      const op = s[1] ?? '';
      filters.push((e) => !e.dir && compare(op, e.size, bytes, 'eq'));
    } else {
      const d = /^(>=|<=|>|<)?(.+)$/.exec(value)!;
      const named: Record<string, number> = { today: 1, yesterday: 2, week: 7, month: 30, year: 365 };
      const word = d[2].toLowerCase();
      const at = word in named ? now - named[word] * DAY : Date.parse(d[2]);
      if (Number.isNaN(at)) continue;
      const op = d[1] ?? '';
      filters.push((e) => !!e.modifiedAt && compare(op, e.modifiedAt, at, 'ge'));
    }
  }
  return { text: words.join(' '), filters };
}

export function matches(q: Query, e: Entry, byName = true): boolean {
  if (byName && q.text && !e.name.toLowerCase().includes(q.text.toLowerCase())) return false;
  return q.filters.every((f) => f(e));
}
