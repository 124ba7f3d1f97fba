// Small fakes for page logic running under Node: browser storage and an audio context.

import { ACCOUNT_KEY, MOVED_KEY, scopedKey } from '../src/storage';

// The browser's storage of the origin, as raw keys.
export class RawStorage {
  readonly m = new Map<string, string>();
  get length() {
    return this.m.size;
  }
  key(i: number) {
    return [...this.m.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.m.has(k) ? this.m.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.m.set(k, String(v));
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
  clear() {
    this.m.clear();
  }
}

export const TEST_ACCOUNT = 'http://platform.test person@example.test';

// What one account keeps, by the keys the pages use: the view tests read and write.
export class MemoryStorage {
  constructor(
    readonly raw: RawStorage = new RawStorage(),
    readonly account: string = TEST_ACCOUNT,
  ) {}
  getItem(k: string) {
    return this.raw.getItem(scopedKey(k, this.account));
  }
  setItem(k: string, v: string) {
    this.raw.setItem(scopedKey(k, this.account), v);
  }
  removeItem(k: string) {
    this.raw.removeItem(scopedKey(k, this.account));
  }
  clear() {
    const prefix = scopedKey('', this.account);
    for (const k of [...this.raw.m.keys()]) if (k.startsWith(prefix)) this.raw.removeItem(k);
  }
}

// A fresh, empty storage signed in to the test account.
export function freshStorage(): MemoryStorage {
  const raw = new RawStorage();
  raw.setItem(ACCOUNT_KEY, TEST_ACCOUNT);
  raw.setItem(MOVED_KEY, '1');
  (globalThis as { localStorage?: unknown }).localStorage = raw;
  return new MemoryStorage(raw);
}

export interface FakeContext {
  started: { buffer: { length: number; duration: number } | null; gain: number }[];
  decoded: number;
  ctx: AudioContext;
}

export function fakeAudioContext(sampleRate = 8000): FakeContext {
  const record: FakeContext = { started: [], decoded: 0, ctx: null as unknown as AudioContext };
  const gainNode = () => {
    const node = {
      gain: { value: 1, setTargetAtTime(v: number) { node.gain.value = v; } },
      connect() {},
      disconnect() {},
    };
    return node;
  };
  const ctx = {
    state: 'running',
    sampleRate,
    currentTime: 0,
    destination: {},
    createGain: gainNode,
    resume: () => Promise.resolve(),
    createBuffer(ch: number, length: number, rate: number) {
      const data = Array.from({ length: ch }, () => new Float32Array(length));
      return { length, duration: length / rate, numberOfChannels: ch, getChannelData: (i: number) => data[i] };
    },
    decodeAudioData(bytes: ArrayBuffer) {
      record.decoded++;
      return Promise.resolve({ length: bytes.byteLength, duration: 0.1 });
    },
    createBufferSource() {
      let target: { gain: { value: number } } | null = null;
      const src = {
        buffer: null as { length: number; duration: number } | null,
        onended: null,
        connect(g: { gain: { value: number } }) {
          target = g;
        },
        disconnect() {},
        start() {
          record.started.push({ buffer: src.buffer, gain: target?.gain.value ?? 1 });
        },
      };
      return src;
    },
  };
  record.ctx = ctx as unknown as AudioContext;
  return record;
}
