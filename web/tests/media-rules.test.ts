import { freshStorage } from './helpers';
import { readKey } from '../src/storage';
import { beforeEach, describe, expect, it } from 'vitest';
import { lengthText, mimeFor, prevStep, searchTracks, shownTitle, type Track } from '../src/tiles/audio/rules';
import { fromPlayerAnswer, playBody, readTarget } from '../src/tiles/spotify/rules';
import { clockText, embedUrl, readVideoLink } from '../src/tiles/youtube/link';
import {
  loadPositions, PositionReporter, POSITIONS_KEY, platformPosition, readPositions, resumePosition, shouldResume, trimPositions,
} from '../src/tiles/youtube/positions';

const ID = 'dQw4w9WgXcQ';

describe('the YouTube link reader', () => {
  it.each([
    ['a bare id', ID, { id: ID }],
    ['a watch link', `https://www.youtube.com/watch?v=${ID}`, { id: ID }],
    ['a link without a scheme', `youtube.com/watch?v=${ID}&t=42`, { id: ID, start: 42 }],
    ['a mobile link', `https://m.youtube.com/watch?v=${ID}`, { id: ID }],
    ['a music subdomain', `https://music.youtube.com/watch?v=${ID}`, { id: ID }],
    ['a short link with 1m30s', `https://youtu.be/${ID}?t=1m30s`, { id: ID, start: 90 }],
    ['an hours form', `https://youtu.be/${ID}?t=1h2m3s`, { id: ID, start: 3723 }],
    ['an embed link with start', `https://www.youtube-nocookie.com/embed/${ID}?start=7`, { id: ID, start: 7 }],
    ['a shorts link', `https://youtube.com/shorts/${ID}`, { id: ID }],
    ['a live link with a #t fragment', `https://youtube.com/live/${ID}#t=15`, { id: ID, start: 15 }],
    ['an id of the wrong length', 'https://youtu.be/abc', null],
    ['another site', `https://example.com/watch?v=${ID}`, null],
    ['a channel page', 'https://youtube.com/@someone', null],
    ['plain words', 'play something nice', null],
  ])('%s', (_n, text, want) => {
    expect(readVideoLink(text)).toEqual(want);
  });

  it('builds the embed address with the page origin and the link start', () => {
    const u = new URL(embedUrl({ id: ID, start: 90 }, 'http://127.0.0.1:9'));
    expect(u.pathname).toBe('/embed/' + ID);
    expect(u.search).toBe('?enablejsapi=1&playsinline=1&rel=0&iv_load_policy=3&autoplay=1&modestbranding=1&origin=http%3A%2F%2F127.0.0.1%3A9&start=90');
  });

  it.each([[59, '0:59'], [61, '1:01'], [3723, '1:02:03']])('clock %i reads %s', (s, want) => expect(clockText(s)).toBe(want));
});

describe('video positions', () => {
  beforeEach(() => {
    freshStorage();
  });
  const at = (s: string) => new Date(s).toISOString();

  it.each([
    ['the later of the two', { t: 30, at: at('2026-01-02') }, { t: 60, at: at('2026-01-03') }, 60],
    ['the local one on a tie', { t: 30, at: at('2026-01-02') }, { t: 60, at: at('2026-01-02') }, 30],
    ['nothing under 5 s', { t: 3, at: at('2026-01-02') }, null, null],
    ['bare platform seconds lose to a local entry', { t: 30, at: at('2026-01-02') }, platformPosition(80), 30],
    ['bare platform seconds alone', null, platformPosition(80), 80],
  ])('resume: %s', (_n, local, remote, want) => {
    expect(resumePosition(local, remote)).toBe(want);
  });

  it.each([
    ['a saved 3 s starts from the beginning', 3, undefined, 0, false],
    ['10 s before the end starts from the beginning', 290, undefined, 300, false],
    ['the link\'s own start wins', 60, 90, 300, false],
    ['in the middle resumes', 60, undefined, 300, true],
    ['an unknown duration resumes', 60, undefined, 0, true],
  ])('%s', (_n, pos, start, duration, want) => {
    expect(shouldResume(pos, start, duration)).toBe(want);
  });

  it('reading drops bad entries; writing keeps the newest 200', () => {
    expect(readPositions('{"a":{"t":5,"at":"x"},"b":{"t":0,"at":"x"},"c":{"t":"5","at":"x"},"d":{"t":5}}')).toEqual({ a: { t: 5, at: 'x' } });
    const many: Record<string, { t: number; at: string }> = {};
    for (let i = 0; i < 201; i++) many['v' + i] = { t: 10, at: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString() };
    const kept = trimPositions(many);
    expect(Object.keys(kept)).toHaveLength(200);
    expect(kept.v0).toBeUndefined();
    expect(kept.v200).toBeDefined();
  });

  it('reports at most every 20 s, flushes only a new value, forgets a failed report, and ends at 0', async () => {
    let now = 1_000_000;
    const sent: [string, number][] = [];
    let fail = false;
    const r = new PositionReporter(async (id, s) => {
      sent.push([id, s]);
      if (fail) throw 'offline';
    }, () => now);
    r.save(ID, 12.4, false);
    r.save(ID, 14, false);
    now += 20_000;
    r.save(ID, 30, false);
    r.save(ID, 30, true);
    r.save(ID, 31, true);
    expect(sent).toEqual([[ID, 12], [ID, 30], [ID, 31]]);
    expect(loadPositions()[ID].t).toBe(31);
    fail = true;
    r.save(ID, 40, true);
    await Promise.resolve();
    await Promise.resolve();
    fail = false;
    r.save(ID, 41, false);
    expect(sent.slice(3)).toEqual([[ID, 40], [ID, 41]]);
    r.ended(ID);
    expect(sent.at(-1)).toEqual([ID, 0]);
    expect(JSON.parse(readKey(POSITIONS_KEY)!)[ID]).toBeUndefined();
  });
});

describe('Spotify targets and answers', () => {
  it.each([
    ['a URI as it is', 'spotify:album:abc123', 'spotify:album:abc123'],
    ['a track link', 'https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC?si=x', 'spotify:track:4uLU6hMCjMI75M1A2tKUQC'],
    ['a link with an intl segment', 'https://open.spotify.com/intl-de/playlist/37i9dQZF1DX', 'spotify:playlist:37i9dQZF1DX'],
    ['a www link', 'https://www.open.spotify.com/show/xyz', 'spotify:show:xyz'],
    ['a type it does not know', 'https://open.spotify.com/user/me', null],
    ['another site', 'https://example.com/track/abc', null],
    ['words', 'some jazz', null],
  ])('%s', (_n, text, want) => expect(readTarget(text)).toBe(want));

  it.each([
    ['spotify:track:a', { uris: ['spotify:track:a'] }],
    ['spotify:episode:a', { uris: ['spotify:episode:a'] }],
    ['spotify:album:a', { context_uri: 'spotify:album:a' }],
  ])('plays %s', (t, want) => expect(playBody(t)).toEqual(want));

  it('reads what plays elsewhere, and nothing from an empty answer', () => {
    const a = {
      is_playing: true, progress_ms: 8000, device: { name: 'Kitchen' },
      item: { name: 'Song', duration_ms: 200000, artists: [{ name: 'A' }, { name: 'B' }], album: { name: 'LP', images: [{ url: 'big' }, { url: 'small' }] } },
    };
    expect(fromPlayerAnswer(a)).toEqual({ track: 'Song', artist: 'A, B', album: 'LP', art: 'small', playing: true, position: 8000, duration: 200000, elsewhere: 'Kitchen' });
    expect(fromPlayerAnswer({ ...a, device: { name: 'Quorvane' } }).elsewhere).toBe('');
    expect(fromPlayerAnswer(null).playing).toBe(false);
    expect(fromPlayerAnswer({ is_playing: true }).track).toBe('');
  });
});

describe('the music tile', () => {
  it.each([
    ['a.MP3', 'audio/mpeg'], ['b.m4b', 'audio/mp4'], ['c.flac', 'audio/flac'], ['d.wav', 'audio/wav'], ['e.oga', 'audio/ogg'],
    ['f.opus', 'audio/ogg; codecs=opus'], ['g.weba', 'audio/webm'], ['h.aif', 'audio/aiff'], ['i.mod', 'audio/*'], ['noext', 'audio/*'],
  ])('%s plays as %s', (name, want) => expect(mimeFor(name)).toBe(want));

  it.each([
    [{ name: 'x.mp3', path: '/x.mp3', title: '  Real Title ' }, 'Real Title'],
    [{ name: 'Song.Name.flac', path: '/a' }, 'Song.Name'],
    [{ name: 'archive.backup123', path: '/a' }, 'archive.backup123'],
    // a byte that is not UTF-8 arrives as one character of the back end's page form
    [{ name: 'caf' + String.fromCodePoint(0x10ffe9) + '.mp3', path: '/a' }, 'caf\\xE9'],
  ])('shown title of %o', (t, want) => expect(shownTitle(t as Track)).toBe(want));

  it('searches the library first, then the scanned tracks, then the folder', () => {
    const T = (name: string, artist = ''): Track => ({ name, path: '/' + name, artist });
    const lib = [T('lib-a.mp3', 'Queen')];
    const scanned = [T('deep.mp3', 'queen'), T('other.mp3')];
    const folder = [T('here.mp3', 'Queen')];
    expect(searchTracks('', lib, scanned, folder)).toEqual(folder);
    expect(searchTracks(' QUEEN ', lib, scanned, folder)).toEqual(lib);
    expect(searchTracks('queen', [], scanned, folder)).toEqual([scanned[0]]);
    expect(searchTracks('queen', [], [], folder)).toEqual(folder);
  });

  it.each([
    ['4 s in goes to the one before', 2, 4, { index: 1 }],
    ['6 s in restarts', 2, 6, { restart: true }],
  ])('previous %s', (_n, i, pos, want) => expect(prevStep(i, pos)).toEqual(want));

  it.each([[0, ''], [61_000, '1:01'], [3_723_000, '1:02:03']])('length %i reads %s', (ms, want) => expect(lengthText(ms)).toBe(want));
});
