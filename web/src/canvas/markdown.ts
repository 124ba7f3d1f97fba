// The small Markdown reader of canvas notes. It produces a tree that the note viewer turns into
// React elements; no text of a note ever reaches the page as HTML.

export type Inline =
  | { t: 'text'; s: string }
  | { t: 'code'; s: string }
  | { t: 'b'; c: Inline[] }
  | { t: 'i'; c: Inline[] }
  | { t: 'link'; href: string; c: Inline[] };

export type Align = 'left' | 'center' | 'right' | null;

export type Block =
  | { t: 'code'; lang: string; text: string }
  | { t: 'h'; level: number; c: Inline[] }
  | { t: 'hr' }
  | { t: 'table'; align: Align[]; head: Inline[][]; rows: Inline[][][] }
  | { t: 'quote'; c: Block[] }
  | { t: 'list'; ordered: boolean; start: number; items: Block[][] }
  | { t: 'p'; c: Inline[] };

// Deeper nesting than this is read as plain text, so a hostile note cannot exhaust the stack.
const MAX_DEPTH = 16;

const FENCE = /^ {0,3}(`{3,}|~{3,})\s*([^`]*)$/;
const HEADING = /^ {0,3}(#{1,6})(?:\s+(.*?))?\s*#*\s*$/;
const RULE = /^ {0,3}([-*_])(?:\s*\1){2,}\s*$/;
const QUOTE = /^ {0,3}>\s?/;
const ITEM = /^( *)([-*+]|\d{1,9}[.)])\s+(.*)$/;
const DELIM = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;

// Links open outside only for these schemes; anything else stays text.
export function isOpenableLink(href: string): boolean {
  return /^(https?:\/\/|mailto:)/i.test(href.trim());
}

function indentOf(line: string): number {
  const m = /^ */.exec(line.replace(/\t/g, '    '));
  return m ? m[0].length : 0;
}

function splitRow(line: string): string[] {
  let s = line.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  return s.split('|').map((c) => c.trim());
}

function alignOf(cell: string): Align {
  const l = cell.startsWith(':');
  const r = cell.endsWith(':');
  return l && r ? 'center' : r ? 'right' : l ? 'left' : null;
}

function startsBlock(line: string, next: string | undefined): boolean {
  return FENCE.test(line) || HEADING.test(line) || RULE.test(line) || QUOTE.test(line) || ITEM.test(line)
    || (line.includes('|') && next !== undefined && DELIM.test(next) && next.includes('-'));
}

export function parseMarkdown(text: string): Block[] {
  return parseBlocks(text.replace(/\r\n?/g, '\n').split('\n'), 0);
}

function parseBlocks(lines: string[], depth: number): Block[] {
  const out: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) {
      i++;
      continue;
    }
    const fence = FENCE.exec(line);
    if (fence) {
      const mark = fence[1];
      const body: string[] = [];
      i++;
      while (i < lines.length) {
        const close = lines[i].trim();
        if (close.length >= mark.length && close[0] === mark[0] && /^(`+|~+)$/.test(close)) {
          i++;
          break;
        }
        body.push(lines[i]);
        i++;
      }
      out.push({ t: 'code', lang: fence[2].trim(), text: body.join('\n') });
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      out.push({ t: 'h', level: h[1].length, c: parseInline(h[2] ?? '') });
      i++;
      continue;
    }
    if (RULE.test(line)) {
      out.push({ t: 'hr' });
      i++;
      continue;
    }
    if (line.includes('|') && i + 1 < lines.length && DELIM.test(lines[i + 1]) && lines[i + 1].includes('-')) {
      const head = splitRow(line);
      const align = splitRow(lines[i + 1]).map(alignOf);
      const rows: Inline[][][] = [];
      i += 2;
      while (i < lines.length && lines[i].trim() && lines[i].includes('|')) {
        const cells = splitRow(lines[i]);
        rows.push(head.map((_, k) => parseInline(cells[k] ?? '')));
        i++;
      }
      out.push({ t: 'table', align: head.map((_, k) => align[k] ?? null), head: head.map((c) => parseInline(c)), rows });
      continue;
    }
    if (QUOTE.test(line) && depth < MAX_DEPTH) {
      const inner: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i])) {
        inner.push(lines[i].replace(QUOTE, ''));
        i++;
      }
      out.push({ t: 'quote', c: parseBlocks(inner, depth + 1) });
      continue;
    }
    const item = ITEM.exec(line);
    if (item && depth < MAX_DEPTH) {
      const base = indentOf(line);
      const ordered = /\d/.test(item[2]);
      const items: Block[][] = [];
      let current: string[] | null = null;
      while (i < lines.length) {
        const l = lines[i];
        const m = ITEM.exec(l);
        const ind = indentOf(l);
        if (m && ind <= base + 1 && /\d/.test(m[2]) === ordered) {
          if (current) items.push(parseBlocks(current, depth + 1));
          current = [m[3]];
          i++;
          continue;
        }
        if (!l.trim()) {
          // A blank line ends the list unless the item or the list goes on after it.
          let j = i + 1;
          while (j < lines.length && !lines[j].trim()) j++;
          const n = lines[j];
          if (n === undefined) break;
          const nm = ITEM.exec(n);
          const goesOn = indentOf(n) >= base + 2 || (nm && indentOf(n) <= base + 1 && /\d/.test(nm[2]) === ordered);
          if (!goesOn) break;
          current?.push('');
          i++;
          continue;
        }
        if (ind >= base + 2 && current) {
          current.push(l.replace(/\t/g, '    ').slice(Math.min(ind, base + 2)));
          i++;
          continue;
        }
        break;
      }
      if (current) items.push(parseBlocks(current, depth + 1));
      const start = ordered ? parseInt(item[2], 10) : 1;
      out.push({ t: 'list', ordered, start: Number.isFinite(start) ? start : 1, items });
      continue;
    }
    const para: string[] = [line.trim()];
    i++;
    while (i < lines.length && lines[i].trim() && !startsBlock(lines[i], lines[i + 1])) {
      para.push(lines[i].trim());
      i++;
    }
    out.push({ t: 'p', c: parseInline(para.join('\n')) });
  }
  return out;
}

const WORD = /[\p{L}\p{N}]/u;

export function parseInline(s: string, depth = 0): Inline[] {
  const out: Inline[] = [];
  let buf = '';
  const flush = () => {
    if (buf) out.push({ t: 'text', s: buf });
    buf = '';
  };
  // A closing mark that is not there after one position is not there after any later one either.
  const missing = new Set<string>();
  const find = (mark: string, from: number) => {
    if (missing.has(mark)) return -1;
    const j = s.indexOf(mark, from);
    if (j < 0) missing.add(mark);
    return j;
  };
  // Where an italic mark may close: not doubled, not after a blank, not inside a word. Found in
  // one pass so that many opening marks without a closer stay linear.
  let closers: Record<string, number[]> | null = null;
  const closerAfter = (c: string, from: number) => {
    if (!closers) {
      closers = { '*': [], _: [] };
      for (let k = 1; k < s.length; k++) {
        const m = s[k];
        if ((m === '*' || m === '_') && s[k + 1] !== m && s[k - 1] !== m && !WORD.test(s[k + 1] ?? '') && !/\s/.test(s[k - 1])) closers[m].push(k);
      }
    }
    const list = closers[c];
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] < from) lo = mid + 1;
      else hi = mid;
    }
    return lo < list.length ? list[lo] : -1;
  };
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === '`') {
      const j = find('`', i + 1);
      if (j > i) {
        flush();
        out.push({ t: 'code', s: s.slice(i + 1, j) });
        i = j + 1;
        continue;
      }
    }
    if ((c === '*' || c === '_') && depth < MAX_DEPTH) {
      if (s[i + 1] === c) {
        const j = find(c + c, i + 2);
        if (j > i + 2) {
          flush();
          out.push({ t: 'b', c: parseInline(s.slice(i + 2, j), depth + 1) });
          i = j + 2;
          continue;
        }
      } else if (!(i > 0 && WORD.test(s[i - 1])) && s[i + 1] !== undefined && !/\s/.test(s[i + 1])) {
        const j = closerAfter(c, i + 1);
        if (j > i + 1) {
          flush();
          out.push({ t: 'i', c: parseInline(s.slice(i + 1, j), depth + 1) });
          i = j + 1;
          continue;
        }
      }
    }
    if (c === '[' && depth < MAX_DEPTH) {
      const m = /^\[([^\]\n]*)\]\(\s*([^()\s]*)(?:\s+"[^"]*")?\s*\)/.exec(s.slice(i, i + 2048));
      if (m) {
        flush();
        out.push({ t: 'link', href: m[2], c: parseInline(m[1], depth + 1) });
        i += m[0].length;
        continue;
      }
    }
    if ((c === 'h' || c === 'H') && !(i > 0 && WORD.test(s[i - 1]))) {
      const m = /^https?:\/\/[^\s<>()"'`]+/i.exec(s.slice(i, i + 4096));
      if (m) {
        const url = m[0].replace(/[.,;:!?*_]+$/, '');
        flush();
        out.push({ t: 'link', href: url, c: [{ t: 'text', s: url }] });
        i += url.length;
        continue;
      }
    }
    buf += c;
    i++;
  }
  flush();
  return out;
}
