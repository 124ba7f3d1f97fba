import { describe, expect, it } from 'vitest';
import { formatDate, formatSize, iconLabel, naturalCompare, plural, renameTarget, sortRows, waveColumns, type Entry } from '../src/tiles/files/rules';
import { progressLine, uploadSummary } from '../src/tiles/files/uploads';
import { dragOutData, engineReadsDownloadUrl } from '../src/tiles/files/dragData';
import { fileUri, readable } from '../src/tiles/files/paths';
import { kindDescription } from '../src/tiles/files/kinds';
import { matches, parseQuery } from '../src/tiles/files/query';
import { compressedText } from '../src/tiles/files/useFileActions';

describe('counts read as real plurals', () => {
  it.each([
    [0, 'file', '0 files'], [1, 'file', '1 file'], [2, 'file', '2 files'], [1, 'item', '1 item'], [12, 'item', '12 items'],
  ])('%i %s', (n, word, text) => expect(plural(n, word)).toBe(text));

  it.each([
    [2, [], 'added 2 files'],
    [1, [], 'added 1 file'],
    [2, ['b.txt — disk full'], 'added 2 files, 1 skipped: b.txt — disk full'],
    [0, ['a — x', 'b — y'], 'added 0 files, 2 skipped: a — x; b — y'],
  ])('upload summary %i %j', (added, skipped, text) => expect(uploadSummary(added, skipped as string[])).toBe(text));
});

describe('the drop progress line', () => {
  const p = { total: 3, done: 1, bytesDone: 2 * 1048576, bytesTotal: 6 * 1048576, name: 'b', startedAt: 1000 };
  it.each([
    [1000, '2.0 MB of 6.0 MB'],
    [3000, '2.0 MB of 6.0 MB · 1.0 MB/s · 4s left'],
    [2000, '2.0 MB of 6.0 MB · 2.0 MB/s · 2s left'],
  ])('at %i ms', (now, text) => expect(progressLine(p, now)).toBe(text));
  it('says almost done with at most a second left', () => {
    expect(progressLine({ ...p, bytesDone: 5.5 * 1048576 }, 2000)).toBe('5.5 MB of 6.0 MB · 5.5 MB/s · almost done');
  });
});

// A name that is not UTF-8 comes in page form: its bytes as U+10FF80..U+10FFFF, one each.
describe('names that are not UTF-8', () => {
  const bad = 'caf\u{10FFE9} \u{10FFFF}.txt'; // "caf\xE9 \xFF.txt"
  it('read as their bytes on screen while the path stays exact', () => {
    expect(readable('/h/' + bad)).toBe('/h/caf\\xE9 \\xFF.txt');
    expect(readable('/h/plain é.txt')).toBe('/h/plain é.txt');
  });
  it('reach other programs as their own bytes', () => {
    expect(fileUri('/h/' + bad)).toBe('file:///h/caf%E9%20%FF.txt');
    expect(fileUri('/h/é #1')).toBe('file:///h/%C3%A9%20%231');
    const d = new Map(dragOutData([{ path: '/h/' + bad, name: bad, dir: false }],
      { fileAddress: (p) => `qv-file://${encodeURIComponent(p)}`, writable: true, tempDir: '/tmp', downloadLines: true, uuid: () => 'U' }).data);
    expect(d.get('text/uri-list')).toBe('file:///h/caf%E9%20%FF.txt');
    expect(JSON.parse(d.get('application/x-tembrix-files')!)).toEqual(['/h/' + bad]);
    expect(d.get('DownloadURL')).toBe(`application/octet-stream:caf\\xE9 \\xFF.txt:qv-file://${encodeURIComponent('/h/' + bad)}`);
  });
  it.each([
    ['as shown, extensions shown', 'caf\\xE9 \\xFF.txt', false, bad],
    ['as shown, extensions hidden', 'caf\\xE9 \\xFF', true, bad],
    ['changed', 'new', true, 'new.txt'],
  ])('a rename typed %s', (_, typed, hidden, out) => expect(renameTarget(bad, typed, hidden, false)).toBe(out));
});

describe('drag data kinds', () => {
  const list = [
    { path: '/h/a.txt', name: 'a.txt', dir: false },
    { path: '/h/pics', name: 'pics', dir: true },
  ];
  const base = { fileAddress: (p: string) => `qv-file://${p}`, writable: true, tempDir: '/tmp', uuid: () => 'U' };
  it('carries text, the page type and a URI list', () => {
    const d = new Map(dragOutData(list, { ...base, downloadLines: false }).data);
    expect(d.get('text/plain')).toBe('/h/a.txt\n/h/pics');
    expect(JSON.parse(d.get('application/x-tembrix-files')!)).toEqual(['/h/a.txt', '/h/pics']);
    expect(d.get('text/uri-list')).toBe('file:///h/a.txt\r\nfile:///h/pics');
  });
  it.each([
    ['engine reads download lines', true, true, 1],
    ['engine ignores them', false, true, 0],
    ['read-only provider', true, false, 0],
  ])('folders are zipped only when used: %s', (_, downloadLines, writable, zips) => {
    const out = dragOutData(list, { ...base, downloadLines, writable });
    expect(out.zips.length).toBe(zips);
    if (zips) {
      expect(out.zips[0]).toEqual(['/h/pics', '/tmp/tembrix-drag-U-pics.zip']);
      expect(new Map(out.data).get('DownloadURL')).toBe(
        'application/octet-stream:a.txt:qv-file:///h/a.txt\napplication/zip:pics.zip:qv-file:///tmp/tembrix-drag-U-pics.zip',
      );
    }
  });
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', false],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0 Safari/537.36', true],
  ])('engine %#', (ua, reads) => expect(engineReadsDownloadUrl(ua)).toBe(reads));
});

describe('names, sizes and order', () => {
  it.each([
    ['file2', 'file10', -1], ['Zeta', 'alpha', 1], ['a01', 'a1', -1], ['a01', 'a2', -1], ['a1', 'a1b', -1],
  ])('%s vs %s', (a, b, sign) => expect(Math.sign(naturalCompare(a, b))).toBe(sign));
  // The comparison walks the names in place for speed; it must order exactly as splitting them
  // into digit and other runs and comparing those does.
  it('agrees with comparing split runs', () => {
    const byRuns = (a: string, b: string): number => {
      const ra = a.match(/\d+|\D+/g) ?? [];
      const rb = b.match(/\d+|\D+/g) ?? [];
      for (let i = 0; i < Math.min(ra.length, rb.length); i++) {
        const [x, y] = [ra[i], rb[i]];
        if (x === y) continue;
        if (/^\d/.test(x) && /^\d/.test(y)) {
          const [nx, ny] = [x.replace(/^0+(?=\d)/, ''), y.replace(/^0+(?=\d)/, '')];
          if (nx.length !== ny.length) return nx.length - ny.length;
          if (nx !== ny) return nx < ny ? -1 : 1;
          const c = x.localeCompare(y);
          if (c) return c;
          continue;
        }
        const c = x.toLowerCase().localeCompare(y.toLowerCase());
        if (c) return c;
      }
      return ra.length - rb.length;
    };
    const parts = ['a', 'B', 'é', '0', '00', '1', '2', '10', '007', '.', ' ', 'x-', 'Z'];
    let seed = 7;
    const pick = () => parts[(seed = (seed * 1103515245 + 12345) % 2147483648) % parts.length];
    const names = Array.from({ length: 200 }, () => Array.from({ length: 1 + (seed % 5) }, pick).join(''));
    names.push('', 'a', 'a1', 'a01', 'a1b');
    const differ: string[] = [];
    for (const a of names) for (const b of names) if (Math.sign(naturalCompare(a, b)) !== Math.sign(byRuns(a, b))) differ.push(`${a} | ${b}`);
    expect(differ).toEqual([]);
  });
  it('dates as the locale writes them, the year only when it is not this one', () => {
    const now = new Date(2026, 5, 1, 12, 0);
    const opts: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
    const thisYear = new Date(2026, 0, 2, 9, 5).getTime();
    const lastYear = new Date(2025, 11, 31, 23, 59).getTime();
    expect(formatDate(thisYear, now)).toBe(new Date(thisYear).toLocaleString(undefined, opts));
    expect(formatDate(lastYear, now)).toBe(new Date(lastYear).toLocaleString(undefined, { ...opts, year: 'numeric' }));
    expect(formatDate(undefined, now)).toBe('');
    // Texts are kept by minute: a second within the same minute, the same minute seen from another
    // year, and an old date still read as the locale writes them.
    expect(formatDate(thisYear + 30_000, now)).toBe(new Date(thisYear).toLocaleString(undefined, opts));
    expect(formatDate(thisYear, new Date(2027, 0, 1))).toBe(new Date(thisYear).toLocaleString(undefined, { ...opts, year: 'numeric' }));
    const old = new Date(1960, 3, 4, 5, 6).getTime();
    expect(formatDate(old, now)).toBe(new Date(old).toLocaleString(undefined, { ...opts, year: 'numeric' }));
  });
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [10 * 1024, '10 KB'], [262144, '256 KB'], [1048576 * 1.5, '1.5 MB'],
  ])('size %i', (n, text) => expect(formatSize(n)).toBe(text));
  it.each([
    ['report.docx', 'report', true, 'report.docx'],
    ['report.docx', 'report.pdf', true, 'report.pdf'],
    ['report.docx', 'x.', true, 'x..docx'],
    ['report.docx', '   ', true, null],
    ['report.docx', 'plain', false, 'plain'],
  ])('rename %s to %j', (old, typed, hidden, out) => expect(renameTarget(old, typed, hidden, false)).toBe(out));
  it.each([
    ['a', false, 'Document'], ['x.JPG', false, 'JPEG image'], ['x.qqq', false, 'QQQ File'], ['d', true, 'Folder'],
  ])('kind of %s', (name, dir, text) => expect(kindDescription({ name, dir })).toBe(text));
  it('puts folders first and flips with the direction', () => {
    const e = (name: string, dir: boolean, size = 0): Entry => ({ name, path: '/' + name, dir, size });
    const rows = [e('b10', false, 5), e('b2', false, 9), e('z', true), e('a', true)];
    expect(sortRows(rows, 'name', false, kindDescription).map((r) => r.name)).toEqual(['a', 'z', 'b2', 'b10']);
    expect(sortRows(rows, 'size', true, kindDescription).map((r) => r.name)).toEqual(['z', 'a', 'b2', 'b10']);
  });
});

describe('search box tokens', () => {
  const now = Date.UTC(2026, 5, 15);
  const MB = 1048576;
  const e = (name: string, size: number, daysAgo: number, dir = false): Entry =>
    ({ name, path: '/' + name, dir, size, modifiedAt: now - daysAgo * 86400000 });
  const rows = [
    e('report.pdf', 2 * MB, 3), e('report-old.pdf', 2 * MB, 40), e('report.txt', 10 * MB, 1), e('tiny report.pdf', 10, 1),
    e('reports', 0, 1, true), e('photo.jpg', 10 * MB, 100),
  ];
  it.each([
    ['report size:>1mb date:week', 'report', ['report.pdf', 'report.txt']],
    ['kind:pdf', '', ['report.pdf', 'report-old.pdf', 'tiny report.pdf']],
    ['size:>=10mb', '', ['report.txt', 'photo.jpg']],
    ['size:10mb', '', ['report.txt', 'photo.jpg']],
    ['size:<1kb', '', ['tiny report.pdf']],
    ['size:lots report', 'report', ['report.pdf', 'report-old.pdf', 'report.txt', 'tiny report.pdf', 'reports']],
    ['TYPE:JPG', '', ['photo.jpg']],
    ['date:<2026-01-01', '', []],
  ])('%s', (raw, text, names) => {
    const q = parseQuery(raw, now);
    expect(q.text).toBe(text);
    expect(rows.filter((r) => matches(q, r)).map((r) => r.name)).toEqual(names);
  });
});

describe('waveform columns', () => {
  it.each([
    // Two pixels of three samples each; the seventh sample is left over.
    [[0.1, -0.5, 0.3, 0.9, 0.2, -0.1, 1], 2, [[-0.5, 0.3], [-0.1, 0.9]]],
    [[0.2, 0.4], 2, [[0.2, 0.2], [0.4, 0.4]]],
    [[0.2], 2, []],
  ])('%j over %i pixels', (samples, width, cols) => expect(waveColumns(samples, width)).toEqual(cols));
});

describe('what a compress tells', () => {
  it.each([
    ['an archive with nothing left out', '/d/box.zip', 'Created zip archive'],
    ['the answer with an empty list', { path: '/d/box.zip', skipped: [] }, 'Created zip archive'],
    ['items left out by name', { path: '/d/box.zip', skipped: ['box/loop', 'box/fifo'] }, 'Created zip archive — left out 2 items: box/loop, box/fifo'],
    ['items left out with why', { path: '/d/box.zip', skipped: [{ path: 'box/dangling', reason: 'a link to nothing' }] },
      'Created zip archive — left out 1 item: box/dangling (a link to nothing)'],
    ['many items left out', { path: '/d/a.zip', skipped: Array.from({ length: 8 }, (_, i) => `a/${i}`) },
      'Created zip archive — left out 8 items: a/0, a/1, a/2, a/3, a/4, a/5 …and 2 more'],
  ])('%s', (_, answer, text) => expect(compressedText(answer)).toBe(text));
});

describe("an icon's label shows a long name's start and its end", () => {
  it.each([
    ['short enough', 'notes.txt', 18, 'notes.txt'],
    ['exactly the room', 'abcdefghijklmnopqr', 18, 'abcdefghijklmnopqr'],
    ['the extension kept', 'quarterly-report-2026-final.pdf', 18, 'quarterly…inal.pdf'],
    ['no extension', 'a-folder-with-a-very-long-name', 18, 'a-folder-wi…g-name'],
    ['a dot that is no extension', 'version 2.0 release notes draft', 18, 'version 2.0… draft'],
    ['an emoji never cut in half', '😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀.png', 12, '😀😀😀😀😀😀…😀.png'],
    ['a tiny cell: the start and the end still both shown', 'quarterly-report-2026-final.pdf', 8, 'quar…pdf'],
  ])('%s', (_, name, max, shown) => {
    const out = iconLabel(name, max);
    expect(out).toBe(shown);
    expect(Array.from(out).length).toBeLessThanOrEqual(max);
  });
});
