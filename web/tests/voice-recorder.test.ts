import { describe, expect, it } from 'vitest';
import { micFailureText, recorderFailureText } from '../src/voice/capture';
import {
  boosterTarget, CLUSTER_ID, EBML_MAGIC, PeakWindow, RollingRecorder, shaperCurve, SpeechDetector, type SliceRecorder,
} from '../src/voice/recorder';

class FakeRec implements SliceRecorder {
  state = 'inactive';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
  }
  push(bytes: number[]) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }
}

function rig(settings = {}) {
  let t = 1000;
  const made: FakeRec[] = [];
  const r = new RollingRecorder({} as MediaStream, settings, () => {
    const f = new FakeRec();
    made.push(f);
    return f;
  }, () => t);
  r.start(t);
  return {
    r,
    made,
    cur: () => made[made.length - 1],
    at: (ms: number) => (t = ms),
    now: () => t,
  };
}

const HEADER = [...EBML_MAGIC, 1, 2, 3];
const bytesOf = async (b: Blob | null) => (b ? Array.from(new Uint8Array(await b.arrayBuffer())) : null);

describe('rolling recorder: header and slices', () => {
  it('splits the first slice at the first cluster and keeps the rest as a slice', async () => {
    const { r, cur } = rig();
    cur().push([...HEADER, ...CLUSTER_ID, 9]);
    await r.sniffChain;
    cur().push([7, 7]);
    r.openSegment(1000);
    expect(await bytesOf(r.header)).toEqual(HEADER);
    expect(await bytesOf(r.snapshotSegment())).toEqual([...HEADER, ...CLUSTER_ID, 9, 7, 7]);
  });

  it('finds a cluster id split over two slices', async () => {
    const { r, cur } = rig();
    cur().push([...HEADER, 0x1f, 0x43]);
    cur().push([0xb6, 0x75, 5]);
    await r.sniffChain;
    expect(await bytesOf(r.header)).toEqual(HEADER);
    expect(r.chunks.length).toBe(1);
    expect(await bytesOf(r.chunks[0].data)).toEqual([...CLUSTER_ID, 5]);
  });

  it('restarts a stream that does not begin with the EBML magic three times in a row, not four', async () => {
    const { r, made, cur } = rig();
    for (let i = 0; i < 4; i++) {
      cur().push([0, 0, 0, 0x20, 1]);
      await r.sniffChain;
    }
    expect(made.length).toBe(4); // the first and three restarts
    expect(r.headerRestarts).toBe(3);
    expect(r.snapshotSegment()).toBeNull();
  });

  it('restarts when no header came 1.5 s after data started', async () => {
    const { r, made, cur, at } = rig();
    cur().push([...HEADER]);
    await r.sniffChain;
    at(2400);
    r.tick(2400, false);
    expect(made.length).toBe(1);
    at(2600);
    r.tick(2600, false);
    expect(made.length).toBe(2);
  });

  it('recycles after 20 s without a segment, and ignores late slices of the old recorder', async () => {
    const { r, made, cur, at } = rig();
    const old = cur();
    old.push([...HEADER, ...CLUSTER_ID]);
    await r.sniffChain;
    at(21_001);
    r.tick(21_001, false);
    expect(made.length).toBe(1);
    r.tick(21_001, true);
    expect(made.length).toBe(2);
    expect(r.header).toBeNull();
    const gen = r.gen;
    old.push([...HEADER, ...CLUSTER_ID, 1]);
    await r.sniffChain;
    expect(r.header).toBeNull();
    expect(r.gen).toBe(gen);
  });
});

describe('rolling recorder: segments and pre-roll', () => {
  async function filled(settings: object, from: number, to: number) {
    const g = rig(settings);
    g.cur().push([...HEADER, ...CLUSTER_ID, 0]);
    await g.r.sniffChain;
    for (let t = from; t <= to; t += 100) {
      g.at(t);
      g.cur().push([t % 256]);
      g.r.tick(t, false);
    }
    return g;
  }

  it('a segment opened with a pre-roll of 1,000 ms holds the last second before it', async () => {
    const { r } = await filled({ prerollMs: 1000 }, 1100, 5000);
    r.openSegment(5000);
    expect(r.chunks[0].at).toBe(4000);
    expect(r.lastPrerollChunks).toBe(11);
    expect(r.lastPrerollMs).toBe(1000);
    const snap = await bytesOf(r.snapshotSegment());
    expect(snap!.slice(0, 4)).toEqual(EBML_MAGIC);
    expect(r.snapshotSince(4950)).not.toBeNull();
    expect(await bytesOf(r.snapshotSince(4950))).toEqual([...HEADER, 5000 % 256]);
    expect(r.closeSegment()).not.toBeNull();
    expect(r.segmentOpen).toBe(false);
    expect(r.snapshotSegment()).toBeNull();
  });

  it('an open segment keeps at most its maximum plus pre-roll, and never fewer than four slices', async () => {
    const g = await filled({ prerollMs: 1000, maxSegmentMs: 15_000 }, 1100, 2000);
    g.r.openSegment(2000);
    for (let t = 2100; t <= 40_000; t += 100) {
      g.at(t);
      g.cur().push([1]);
      g.r.tick(t, false);
    }
    const span = 40_000 - g.r.chunks[0].at;
    expect(span).toBeLessThanOrEqual(16_000);
    expect(span).toBeGreaterThan(15_800);
    // Time passing with no new slices never empties it below four.
    g.r.tick(90_000, false);
    expect(g.r.chunks.length).toBe(4);
    g.r.holdUpTo(270_000);
    expect(g.r.openMaxMs).toBe(270_000);
  });

  it('flushPreroll drops kept slices only while no segment is open; stop clears everything', async () => {
    const { r } = await filled({}, 1100, 1500);
    r.openSegment(1500);
    r.flushPreroll();
    expect(r.chunks.length).toBeGreaterThan(0);
    r.abandonSegment();
    r.flushPreroll();
    expect(r.chunks.length).toBe(0);
    r.stop();
    expect(r.recording).toBe(false);
    expect(r.header).toBeNull();
  });

  it('picks the first container type the engine records', () => {
    expect(RollingRecorder.supportedMime((t) => t === 'audio/webm')).toBe('audio/webm');
    expect(RollingRecorder.supportedMime((t) => t === 'audio/ogg;codecs=opus')).toBe('audio/ogg;codecs=opus');
    expect(RollingRecorder.supportedMime(() => false)).toBe('');
  });
});

describe('speech detector and booster', () => {
  it('a steady hum raises the floor by 2 % of the difference per tick, and its end lets it fall fast', () => {
    const d = new SpeechDetector();
    for (let i = 0; i < 10; i++) d.loud(4, false);
    expect(d.floor).toBe(4);
    d.loud(40, false);
    for (let i = 0; i < 9; i++) d.loud(40, false);
    // Minima of the last seconds still hold 4 until they age out.
    for (let i = 0; i < 60; i++) d.loud(40, false);
    const risen = d.floor!;
    expect(risen).toBeGreaterThan(4);
    expect(risen).toBeLessThan(40);
    const before = d.floor!;
    d.loud(40, false);
    expect(d.floor! - before).toBeCloseTo((40 - before) * 0.02, 5);
    for (let i = 0; i < 30; i++) d.loud(4, false);
    expect(d.floor!).toBeLessThan(6);
  });

  it('opening needs a clearly louder sound than keeping a segment open', () => {
    const d = new SpeechDetector();
    for (let i = 0; i < 20; i++) d.loud(2, false);
    expect(d.loud(7, false)).toBe(true); // > max(3, 2·1.9+2 = 5.8)
    const e = new SpeechDetector();
    for (let i = 0; i < 20; i++) e.loud(2, false);
    expect(e.loud(5, false)).toBe(false);
    expect(e.loud(4, true)).toBe(true); // > max(2, 2·1.25+1 = 3.5)
  });

  it.each([
    [0.05, 7], [0.2, 1], [0.15, 1], [0.01, null], [0.03, 8], [0.1, 3.5],
  ])('booster target for peak %s is %s', (p, want) => {
    const g = boosterTarget(p);
    if (want === null) expect(g).toBeNull();
    else expect(g).toBeCloseTo(want, 6);
  });

  it('keeps peaks of the last two seconds and bends only above 0.7', () => {
    const w = new PeakWindow();
    w.add(0, 0.5);
    expect(w.add(1000, 0.1)).toBe(0.5);
    expect(w.add(2500, 0.1)).toBe(0.1);
    const c = shaperCurve();
    expect(c.length).toBe(4096);
    expect(c[0]).toBeCloseTo(-(0.7 + 0.3 * Math.tanh(1)), 5);
    expect(c[2048]).toBeCloseTo(2048 / 4095 * 2 - 1, 6);
  });

  it.each([
    [{ name: 'NotAllowedError' }, 'No microphone access — permission was refused. The wake word needs it.'],
    [{ name: 'NotFoundError' }, 'No microphone access — no microphone on this device. The wake word needs it.'],
    [{ name: 'NotReadableError' }, 'No microphone access — the microphone is busy elsewhere. The wake word needs it.'],
    [{ name: 'X', message: 'y'.repeat(100) }, 'No microphone access — ' + 'y'.repeat(80) + '. The wake word needs it.'],
  ])('microphone failure %#', (e, want) => expect(micFailureText(e)).toBe(want));

  it('recorder failure text', () => expect(recorderFailureText(new Error('no codec'))).toBe("Can't record on this machine: no codec"));
});

describe('resampling for the WebCodecs recorder', () => {
  it('keeps a 48 kHz stream as it is and turns 44.1 kHz into 48 kHz across blocks without seams', async () => {
    const { Resampler } = await import('../src/voice/webm');
    const same = new Resampler(48_000, 48_000);
    expect(Array.from(same.push(Float32Array.from([0.1, 0.2])))).toEqual([Float32Array.from([0.1])[0], Float32Array.from([0.2])[0]]);
    const r = new Resampler(44_100, 48_000);
    const out: number[] = [];
    // A ramp of one step per input sample stays a ramp of 44.1/48 per output sample.
    for (let b = 0; b < 100; b++) out.push(...r.push(Float32Array.from({ length: 441 }, (_, i) => (b * 441 + i) / 1e5)));
    expect(Math.abs(out.length - 48_000)).toBeLessThanOrEqual(2);
    const step = 44_100 / 48_000 / 1e5;
    let worst = 0;
    for (let i = 1; i < out.length; i++) worst = Math.max(worst, Math.abs(out[i] - out[i - 1] - step));
    expect(worst).toBeLessThan(1e-6);
  });
});
