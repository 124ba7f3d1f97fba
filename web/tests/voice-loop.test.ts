import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Agent, VoiceIntent } from '../src/voice/language';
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

// `micFailure`: the microphone cannot be opened, and this is why.
function rig(text = '', micFailure?: string) {
  const level = { v: 0, wobble: false, n: 0 };
  // `text` answers every upload; `hold`, while set, keeps answers back until it resolves.
  const answer: { text: string; hold: Promise<void> | null } = { text, hold: null };
  const keys = { transcribe: true, speak: true, picovoiceKey: '' };
  const spoken: string[] = [];
  let rec: FakeRec | null = null;
  const transcripts: string[] = [];
  const intents: VoiceIntent[] = [];
  const uploads: Uint8Array[] = [];
  const dictating: boolean[] = [];
  const early: string[] = [];
  const asked: string[] = [];
  const prompts: string[] = [];
  const stopped: string[] = [];
  const agents: Agent[] = [];
  // While set, the coach's start or its answer waits for the promise.
  const agentHold: { start: Promise<void> | null; send: Promise<void> | null } = { start: null, send: null };
  const api: LoopApi = {
    voiceKeys: async () => keys,
    voiceTranscribe: async (audio) => {
      uploads.push(audio);
      const said = answer.text;
      if (answer.hold) await answer.hold;
      return said;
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
    veluDictating: async (active) => {
      dictating.push(active);
      return null;
    },
    klymeStart: async () => {
      if (agentHold.start) await agentHold.start;
      return null;
    },
    klymeSend: async (_id, text) => {
      asked.push(text);
      if (agentHold.send) await agentHold.send;
      return 'fine';
    },
    klymeStop: async (id) => {
      stopped.push(id);
      return null;
    },
  };
  const loop = new VoiceLoop({
    api,
    openMic: async () => {
      if (micFailure) return micFailure;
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
    prompt: (name) => prompts.push(name),
    fetch: async () => new Response('<html>', { status: 200, headers: { 'content-type': 'text/html' } }),
    agents: () => agents,
    persona: async () => '',
    withNotepad: (_c, _a, _n, t) => t,
    canvas: {
      onTranscript: (t) => transcripts.push(t),
      onEarlyCommand: (t) => early.push(t),
      onTileIntent: (i) => intents.push(i),
      tileNames: () => ['Raven'],
    },
    onChange: () => {},
  });
  return { loop, level, answer, keys, spoken, transcripts, intents, uploads, dictating, early, asked, prompts, agentHold, agents, stopped };
}

const run = (ms: number) => vi.advanceTimersByTimeAsync(ms);

// The describe block's tests run on fake timers, from `at`.
function onFakeClock(at: number) {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(at);
  });
  afterEach(() => vi.useRealTimers());
}

describe('voice loop with a fake clock', () => {
  onFakeClock(1_000_000);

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
  onFakeClock(2_000_000);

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

describe('deafening', () => {
  onFakeClock(2_500_000);

  // How the talk button was used before the person deafens.
  const before: [string, (r: ReturnType<typeof rig>) => Promise<void>][] = [
    ['a turn opened by the talk button and cancelled', async (r) => {
      r.loop.talk();
      await run(500);
      r.loop.cancel();
      await run(1000);
    }],
    ['a turn opened by the talk button still open', async (r) => {
      r.loop.talk();
      await run(500);
    }],
    ['a turn sent with the talk button', async (r) => {
      r.loop.talk();
      r.level.v = 40;
      await run(1000);
      r.level.v = 0;
      await run(600);
      r.loop.talk();
      await run(1000);
    }],
    ['the one turn a deafened talk button gives, then listening again', async (r) => {
      r.loop.toggleListen();
      r.loop.talk();
      await run(500);
      r.loop.cancel();
      await run(1000);
      r.loop.toggleListen();
      await run(500);
    }],
  ];

  it.each(before)('closes the microphone after %s, and nothing said then is uploaded', async (_, use) => {
    const r = rig('make it blue');
    r.loop.start();
    await run(3000);
    await use(r);
    r.loop.toggleListen();
    expect(r.loop.view.listen).toBe(false);
    expect(r.loop.micOpen).toBe(false);
    expect(r.loop.view.armed).toBe(false);
    expect(r.loop.view.status).toBe('off');
    const sent = r.uploads.length;
    r.level.v = 40;
    await run(2000);
    r.level.v = 0;
    await run(2000);
    expect(r.uploads.length).toBe(sent);
    r.loop.dispose();
  });

  it('an upload still waiting in line when listening is turned off is never sent', async () => {
    const r = rig('make it blue');
    r.loop.start();
    await run(3000);
    r.loop.talk();
    let release = () => {};
    r.answer.hold = new Promise<void>((done) => (release = done));
    r.level.v = 40;
    await run(1000);
    r.level.v = 0;
    await run(600);
    // A clause probe and a probe of the segment are out; the probe's answer is held back.
    expect(r.uploads.length).toBe(2);
    // The talk button sends: the whole segment waits behind the probe.
    r.loop.talk();
    await run(100);
    r.loop.toggleListen();
    release();
    r.answer.hold = null;
    await run(1000);
    expect(r.uploads.length).toBe(2);
    expect(r.transcripts).toEqual([]);
    expect(r.loop.view.pending).toBe('');
    r.loop.dispose();
  });
});

describe('a microphone that cannot be opened', () => {
  onFakeClock(2_700_000);

  it('gives the talk button no turn, only its reason', async () => {
    const refused = 'No microphone access — permission was refused. The wake word needs it.';
    const { loop, dictating } = rig('', refused);
    loop.start();
    await run(500);
    expect(loop.view.status).toBe('error');
    loop.talk();
    expect(loop.view.armed).toBe(false);
    await run(500);
    expect(loop.view.armed).toBe(false);
    expect(loop.view.note).toBe(refused);
    // The platform is never told that this launcher dictates.
    await run(60_000);
    expect(dictating).toEqual([]);
    loop.dispose();
  });
});

describe('transcripts in and around a turn', () => {
  onFakeClock(2_900_000);

  // Each step: what the platform hears, how long the person speaks, then how long it is quiet.
  interface Step {
    heard: string;
    speakMs: number;
    quietMs: number;
  }
  const cases: { name: string; steps: Step[]; sent: string[]; note?: string; awake?: string | null }[] = [
    {
      name: 'a command after her name is sent although a cough after it is heard as “Thank you.”',
      steps: [
        { heard: 'Velu, write an email to Bob.', speakMs: 1000, quietMs: 1300 },
        { heard: 'Thank you.', speakMs: 300, quietMs: 6000 },
      ],
      sent: ['write an email to Bob.'],
    },
    {
      name: 'her name alone and then only a cough sends nothing',
      steps: [
        { heard: 'Velu.', speakMs: 1000, quietMs: 1300 },
        { heard: 'Thank you.', speakMs: 300, quietMs: 6000 },
      ],
      sent: [],
      note: TEXTS.timedOut,
    },
    {
      name: '“Good night.” puts the awake agent to sleep',
      steps: [
        { heard: 'activate Klyme', speakMs: 1000, quietMs: 1500 },
        { heard: 'Good night.', speakMs: 1000, quietMs: 1500 },
      ],
      sent: [],
      awake: null,
    },
    {
      name: 'a plain “Thank you.” outside a turn wakes nobody',
      steps: [
        { heard: 'activate Klyme', speakMs: 1000, quietMs: 1500 },
        { heard: 'Thank you.', speakMs: 1000, quietMs: 1500 },
      ],
      sent: [],
      awake: 'Klyme',
    },
  ];

  it.each(cases)('$name', async ({ steps, sent, note, awake }) => {
    const r = rig();
    // Without speech of her own nothing holds the microphone while she would talk.
    r.keys.speak = false;
    r.loop.start();
    await run(3000);
    for (const s of steps) {
      r.answer.text = s.heard;
      r.level.v = 40;
      await run(s.speakMs);
      r.level.v = 0;
      await run(s.quietMs);
    }
    expect(r.transcripts).toEqual(sent);
    expect(r.loop.view.armed).toBe(false);
    if (note !== undefined) expect(r.loop.view.note).toBe(note);
    if (awake !== undefined) expect(r.loop.view.awake?.name ?? null).toBe(awake);
    r.loop.dispose();
  });
});

describe('her lines', () => {
  onFakeClock(3_000_000);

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

type Rig = ReturnType<typeof rig>;

// One second of speech the platform hears as `text`, then `quietMs` of quiet.
async function speak(r: Rig, text: string, quietMs: number) {
  r.answer.text = text;
  r.level.v = 40;
  await run(1000);
  r.level.v = 0;
  await run(quietMs);
}

function held(): { promise: Promise<void>; release(): void } {
  let release = () => {};
  const promise = new Promise<void>((done) => (release = done));
  return { promise, release };
}

async function startedRig(text = ''): Promise<Rig> {
  const r = rig(text);
  // Without speech of her own nothing holds the microphone while she would talk.
  r.keys.speak = false;
  r.loop.start();
  await run(3000);
  return r;
}

describe('mute and listening take the state wanted on every path', () => {
  onFakeClock(3_500_000);

  // Where the person is when the command comes.
  const states: Record<string, (r: Rig) => Promise<void>> = {
    listening: async () => {},
    'listening, a turn open': async (r) => {
      r.loop.talk();
      await run(200);
    },
    // Deafened, the talk button opens the microphone for one turn: the case where a toggle turned
    // listening on for good and sent the word on as an instruction.
    "deafened, the talk button's turn open": async (r) => {
      r.loop.setListen(false);
      await run(500);
      r.loop.talk();
      await run(500);
    },
  };
  // How "deafen" reaches the loop. `turn`: only heard in a turn (true) or only outside one (false).
  // The command ear stops with listening, so it is never heard deafened.
  const deafenPaths: { path: string; turn?: boolean; listeningOnly?: boolean; go(r: Rig): Promise<void> }[] = [
    { path: 'said in a turn', turn: true, go: (r) => speak(r, 'Deafen.', 600) },
    {
      path: 'said as the whole turn, sent with the talk button',
      turn: true,
      go: async (r) => {
        r.answer.text = 'Deafen.';
        r.level.v = 40;
        await run(1000);
        r.level.v = 0;
        await run(300);
        r.loop.talk();
        await run(500);
      },
    },
    { path: 'said outside a turn', turn: false, go: (r) => speak(r, 'Deafen.', 1300) },
    { path: 'said after her name', turn: false, go: (r) => speak(r, 'Velu, deafen.', 1300) },
    { path: 'heard by the command ear in a turn', turn: true, listeningOnly: true, go: async (r) => r.loop.onInstant('deafen') },
    { path: 'heard by the command ear', turn: false, listeningOnly: true, go: async (r) => r.loop.onInstant('deafen') },
    { path: 'the deafen action', go: async (r) => void r.loop.dispatch({ names: [], action: 'deafen' }, 'deafen') },
  ];
  const deafenCases = Object.keys(states).flatMap((state) =>
    deafenPaths
      .filter((p) => {
        const inTurn = state !== 'listening';
        if (p.turn !== undefined && p.turn !== inTurn) return false;
        return !(p.listeningOnly && state.startsWith('deafened'));
      })
      .map((p) => ({ state, path: p.path, go: p.go })),
  );

  it.each(deafenCases)('deafen $path, $state: the microphone closes and stays closed', async ({ state, go }) => {
    const r = await startedRig();
    await states[state](r);
    const before = r.prompts.length;
    await go(r);
    await run(1000);
    expect(r.loop.view.listen).toBe(false);
    expect(r.loop.micOpen).toBe(false);
    expect(r.loop.view.armed).toBe(false);
    // Never passed on as an instruction or to an agent.
    expect(r.transcripts).toEqual([]);
    expect(r.asked).toEqual([]);
    expect(r.prompts.slice(before)).toEqual(['deafened']);
    // The chip shows what was heard with what it did, never the state twice.
    expect(r.loop.view.heard?.role).toBe('deafened');
    expect(r.loop.view.heard?.label).not.toBe('deafened');
    // Nothing said afterwards is heard.
    const sent = r.uploads.length;
    await speak(r, 'Library.', 2000);
    expect(r.uploads.length).toBe(sent);
    expect(r.intents).toEqual([]);
    r.loop.dispose();
  });

  const mutePaths: { path: string; go(r: Rig): Promise<void> }[] = [
    { path: 'said', go: (r) => speak(r, 'Mute.', 1300) },
    { path: 'heard by the command ear', go: async (r) => r.loop.onInstant('mute') },
    { path: 'the mute action', go: async (r) => void r.loop.dispatch({ names: [], action: 'mute' }, 'mute') },
  ];
  it.each(mutePaths.flatMap((p) => [false, true].map((muted) => ({ ...p, muted }))))(
    'mute $path, muted before: $muted: the word turns muting over',
    async ({ go, muted }) => {
      const r = await startedRig();
      r.loop.setMuted(muted);
      await go(r);
      expect(r.loop.view.muted).toBe(!muted);
      expect(r.loop.view.heard).toMatchObject({ role: muted ? 'unmuted' : 'muted' });
      expect(r.loop.view.heard?.label).not.toBe('muted');
      r.loop.dispose();
    },
  );

  // The buttons (drawer, float, HUD line) ask for the opposite of the state they show, whatever
  // another path did meanwhile; the HUD's "tap to listen" always asks for listening.
  it.each([
    { button: 'deafen, shown listening', shown: true, set: (r: Rig) => r.loop.setListen(false), listen: false },
    { button: 'deafen, shown deafened', shown: false, set: (r: Rig) => r.loop.setListen(true), listen: true },
    { button: 'tap to listen', shown: false, set: (r: Rig) => r.loop.setListen(true), listen: true },
  ])('the $button button leaves listening $listen, pressed twice too', async ({ shown, set, listen }) => {
    const r = await startedRig();
    r.loop.setListen(shown);
    set(r);
    set(r);
    await run(500);
    expect(r.loop.view.listen).toBe(listen);
    expect(r.loop.micOpen).toBe(listen);
    r.loop.dispose();
  });

  it.each([true, false])('the mute button shown muted %s, pressed twice on a stale view, leaves the opposite', async (shown) => {
    const r = await startedRig();
    r.loop.setMuted(shown);
    r.loop.setMuted(!shown);
    r.loop.setMuted(!shown);
    expect(r.loop.view.muted).toBe(!shown);
    r.loop.dispose();
  });
});

describe('what arrives after deafening from before it is dropped', () => {
  onFakeClock(4_000_000);

  // Each door: bring something on its way (held), deafen, let it arrive.
  const doors: { door: string; go(r: Rig): Promise<() => void> }[] = [
    {
      door: 'a canvas command in a transcript',
      go: async (r) => {
        const h = held();
        r.answer.hold = h.promise;
        await speak(r, 'Library.', 1300);
        expect(r.uploads.length).toBe(1);
        return h.release;
      },
    },
    {
      door: 'a final transcript of a turn',
      go: async (r) => {
        r.loop.talk();
        const h = held();
        r.answer.hold = h.promise;
        r.answer.text = 'make the login page blue';
        r.level.v = 40;
        await run(1000);
        r.level.v = 0;
        await run(100);
        r.loop.talk();
        await run(100);
        return h.release;
      },
    },
    {
      door: 'an early command in a clause',
      go: async (r) => {
        r.loop.talk();
        const h = held();
        r.answer.hold = h.promise;
        await speak(r, 'stage Raven', 300);
        expect(r.uploads.length).toBeGreaterThan(0);
        return h.release;
      },
    },
    {
      door: 'a question for the coach not sent yet',
      go: async (r) => {
        const h = held();
        r.agentHold.start = h.promise;
        await speak(r, 'Klyme, what should I build first?', 1300);
        return h.release;
      },
    },
    {
      door: "the coach's answer",
      go: async (r) => {
        const h = held();
        r.agentHold.send = h.promise;
        await speak(r, 'Klyme, what should I build first?', 1300);
        expect(r.asked.length).toBe(1);
        return h.release;
      },
    },
    {
      door: 'a result of the command ear',
      go: async (r) => () => r.loop.onInstant('library'),
    },
  ];

  it.each(doors)('$door', async ({ go }) => {
    const r = await startedRig();
    const arrive = await go(r);
    const asked = r.asked.length;
    r.loop.setListen(false);
    r.answer.hold = null;
    arrive();
    await run(2000);
    expect(r.intents).toEqual([]);
    expect(r.transcripts).toEqual([]);
    expect(r.early).toEqual([]);
    expect(r.asked.length).toBe(asked);
    expect(r.loop.view.note).not.toMatch(/^Klyme:/);
    expect(r.spoken).toEqual([]);
    expect(r.loop.view.pending).toBe('');
    expect(r.loop.micOpen).toBe(false);
    r.loop.dispose();
  });

  it('a question in her reply opens no turn while the talk button lets go of the microphone', async () => {
    const r = await startedRig();
    r.loop.setListen(false);
    r.loop.talk();
    await run(500);
    r.loop.cancel();
    r.loop.latestLine({ id: 41, text: 'Shall I make it blue?' });
    await run(1000);
    expect(r.loop.view.armed).toBe(false);
    expect(r.loop.micOpen).toBe(false);
    r.loop.dispose();
  });
});

describe('an agent deleted from the list', () => {
  onFakeClock(4_500_000);

  it('is no longer awake, and its conversation ends with it; the others go on', async () => {
    const r = await startedRig();
    r.agents.push({ id: 'agent-a1', name: 'Scout', prompt: 'scout' }, { id: 'agent-b2', name: 'Writer', prompt: 'write' });
    await speak(r, 'activate Writer', 1300);
    expect(r.loop.view.awake?.id).toBe('agent-b2');
    await speak(r, 'activate Scout', 1300);
    await speak(r, 'activate Writer', 1300);
    r.agents.splice(1, 1);
    r.loop.agentsChanged();
    expect(r.loop.view.awake).toBeNull();
    expect(r.stopped).toEqual(['agent-voice-agent-b2']);
    r.loop.dispose();
  });
});
