import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VoiceIntent } from '../src/voice/language';
import { TEXTS, VoiceLoop, type LoopApi } from '../src/voice/loop';
import { CLUSTER_ID, EBML_MAGIC, RollingRecorder, type SliceRecorder } from '../src/voice/recorder';
import { MediaDuck, type AudioOut } from '../src/voice/speech';

class FakeRec implements SliceRecorder {
  state = 'inactive';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  start() {
    this.state = 'recording';
    this.ondataavailable?.({ data: new Blob([new Uint8Array([...EBML_MAGIC, 0, ...CLUSTER_ID])]) });
  }
  stop() {
    this.state = 'inactive';
  }
}

const silentOut: AudioOut = {
  play: () => ({ done: new Promise(() => {}), fraction: () => 0, stop: () => {} }),
  unlock: () => Promise.resolve(true),
};

function rig(text = '') {
  const level = { v: 0, wobble: false, n: 0 };
  const answer = { text };
  const keys = { transcribe: true, speak: true, picovoiceKey: '' };
  const spoken: string[] = [];
  let rec: FakeRec | null = null;
  const transcripts: string[] = [];
  const intents: VoiceIntent[] = [];
  const uploads: Uint8Array[] = [];
  const api: LoopApi = {
    voiceKeys: async () => keys,
    voiceTranscribe: async (audio) => {
      uploads.push(audio);
      return answer.text;
    },
    voiceSpeak: async (t) => {
      spoken.push(t);
      return 'clip';
    },
    voiceStop: async () => null,
    voiceDuck: async () => null,
    voiceUnduck: async () => null,
    voiceOutputs: async () => 'choice=auto;active=speakers;outputs=auto:Automatic',
    voiceSetOutput: async () => '',
    wakeKeyword: async () => ({ dir: '/kw', keyword: null }),
    installWakeKeyword: async () => '/kw/velu.ppn',
    veluDictating: async () => null,
    klymeStart: async () => null,
    klymeSend: async () => 'fine',
  };
  const loop = new VoiceLoop({
    api,
    openMic: async () => {
      const r = new RollingRecorder({} as MediaStream, { prerollMs: 1000 }, () => (rec = new FakeRec()), () => Date.now());
      r.start(Date.now());
      return {
        recorder: r,
        // Every tick brings one 200-byte slice of audio.
        level: () => {
          rec?.ondataavailable?.({ data: new Blob([new Uint8Array(200)]) });
          level.n++;
          return level.wobble && level.n % 2 ? level.v + 25 : level.v;
        },
        close: () => r.stop(),
      };
    },
    out: silentOut,
    duck: new MediaDuck(),
    sound: () => {},
    prompt: () => {},
    fetch: async () => new Response('<html>', { status: 200, headers: { 'content-type': 'text/html' } }),
    agents: () => [],
    persona: async () => '',
    withNotepad: (_c, _a, _n, t) => t,
    canvas: {
      onTranscript: (t) => transcripts.push(t),
      onEarlyCommand: () => {},
      onTileIntent: (i) => intents.push(i),
      tileNames: () => ['Raven'],
    },
    onChange: () => {},
  });
  return { loop, level, answer, keys, spoken, transcripts, intents, uploads };
}

const run = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe('voice loop with a fake clock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => vi.useRealTimers());

  async function started(text = '') {
    const r = rig(text);
    r.loop.start();
    await run(3000); // keys, microphone, and a quiet floor
    expect(r.loop.micOpen).toBe(true);
    return r;
  }

  it('outside a turn, speech then 1.1 s of quiet sends one probe, and a tile word becomes an intent', async () => {
    const { loop, level, intents, uploads } = await started('Library.');
    level.v = 40;
    await run(1000);
    expect(loop.segmentOpen).toBe(true);
    level.v = 0;
    await run(1000);
    expect(uploads.length).toBe(0);
    await run(300);
    expect(uploads.length).toBe(1);
    expect(Array.from(uploads[0].slice(0, 4))).toEqual(EBML_MAGIC);
    await run(100);
    expect(intents).toEqual([{ names: [], action: 'library' }]);
    expect(loop.segmentOpen).toBe(false);
    loop.dispose();
  });

  it('a blip too short to send is never uploaded; after 15 s the segment closes with the too-short note', async () => {
    const { loop, level, uploads } = await started();
    level.v = 40;
    await run(100);
    level.v = 0;
    await run(16_000);
    expect(uploads.length).toBe(0);
    expect(loop.view.note).toBe(TEXTS.tooShort(0.1));
    loop.dispose();
  });

  it('speech that never pauses is cut at 15 s and sent whole', async () => {
    const { loop, level, uploads } = await started('something long');
    // Speech rises and falls; a steady level would count as a hum and raise the floor.
    level.wobble = true;
    level.v = 40;
    await run(15_000);
    expect(uploads.length).toBe(0);
    await run(300);
    expect(uploads.length).toBe(1);
    loop.dispose();
  });

  it('in a turn, about 4.5 s of quiet sends what the probes heard, without a final upload', async () => {
    const { loop, level, transcripts, uploads } = await started('make the login page blue');
    loop.talk();
    expect(loop.view.armed).toBe(true);
    level.v = 40;
    await run(1000);
    level.v = 0;
    await run(600);
    // A clause probe (for early commands) and a probe of the whole segment.
    expect(uploads.length).toBe(2);
    expect(loop.view.pending).toBe('make the login page blue');
    await run(3000);
    expect(transcripts).toEqual([]);
    await run(1600);
    expect(transcripts).toEqual(['make the login page blue']);
    expect(uploads.length).toBe(2);
    expect(loop.view.armed).toBe(false);
    loop.dispose();
  });

  it('a turn with nothing said closes after 12 s with the note', async () => {
    const { loop, transcripts } = await started();
    loop.talk();
    await run(11_900);
    expect(loop.view.armed).toBe(true);
    await run(300);
    expect(loop.view.armed).toBe(false);
    expect(loop.view.note).toBe(TEXTS.nothingHeard);
    expect(transcripts).toEqual([]);
    loop.dispose();
  });

  it('with “execute” required a long pause sends nothing; the end word sends the rest', async () => {
    const { loop, level, answer, transcripts } = await started('make it blue');
    loop.toggleRequireExecute();
    loop.talk();
    level.v = 40;
    await run(1000);
    level.v = 0;
    await run(30_000);
    expect(transcripts).toEqual([]);
    expect(loop.view.pending).toBe('make it blue');
    answer.text = 'make it blue execute';
    level.v = 40;
    await run(400);
    level.v = 0;
    await run(1000);
    expect(transcripts).toEqual(['make it blue']);
    expect(loop.view.armed).toBe(false);
    loop.dispose();
  });

  it('a probe answer for a turn that has ended is dropped', async () => {
    const { loop, transcripts } = await started();
    loop.talk();
    const turn = loop.turn;
    loop.cancel();
    expect(loop.view.note).toBe(TEXTS.nevermind);
    loop.onTranscript('late words', 'probe', turn, 1);
    expect(loop.view.pending).toBe('');
    expect(transcripts).toEqual([]);
    loop.dispose();
  });
});

describe('talking while deafened', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(2_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('opens the microphone for one turn and closes it again afterwards', async () => {
    const r = rig();
    r.loop.start();
    await run(500);
    r.loop.toggleListen();
    await run(500);
    expect(r.loop.micOpen).toBe(false);
    r.loop.talk();
    await run(500);
    expect(r.loop.micOpen).toBe(true);
    r.loop.cancel();
    await run(1000);
    expect(r.loop.micOpen).toBe(false);
    r.loop.dispose();
  });
});

describe('her lines', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(3_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('a line that arrives before the account is known is said once speech turns out to be available', async () => {
    const r = rig();
    r.loop.latestLine({ id: 7, text: 'Built **it**.' });
    r.loop.start();
    await run(500);
    expect(r.spoken).toEqual(['Built it.']);
    r.loop.latestLine({ id: 7, text: 'Built **it**.' });
    await run(500);
    expect(r.spoken).toEqual(['Built it.']);
    r.loop.dispose();
  });

  it('nothing is said when the account cannot synthesize speech', async () => {
    const r = rig();
    r.keys.speak = false;
    r.loop.start();
    await run(500);
    r.loop.latestLine({ id: 8, text: 'Done.' });
    await run(500);
    expect(r.spoken).toEqual([]);
    r.loop.dispose();
  });
});

describe('the command ear without a model', () => {
  it('stays off and says why', async () => {
    vi.useFakeTimers();
    const r = rig();
    r.loop.start();
    await vi.advanceTimersByTimeAsync(200);
    expect(r.loop.view.cmdOn).toBe(false);
    expect(r.loop.view.cmdWhy).toBe(TEXTS.noModel);
    expect(r.loop.view.note).toBe(TEXTS.noModel);
    r.loop.dispose();
    vi.useRealTimers();
  });
});
