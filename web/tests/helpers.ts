// Small fakes for page logic running under Node: browser storage and an audio context.

export class MemoryStorage {
  private m = new Map<string, string>();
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

export function freshStorage(): MemoryStorage {
  const s = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = s;
  return s;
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
