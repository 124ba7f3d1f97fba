// The Coach tool: a transcript with the coach, typed or spoken turns, and the reply spoken back.
import { useCallback, useEffect, useRef, useState } from 'react';
import { keepTurns, startCoach, STATE_LABELS } from '../start';
import type { CoachEvents, CoachTransport } from './transport';

export type PageState = keyof typeof STATE_LABELS;

export interface Turn {
  who: 'you' | 'coach' | 'system';
  text: string;
  done?: boolean;
}

export const SEND_ERROR_MS = 4_000;
export const TALK_ERROR_MS = 3_000;
export const MIC_REFUSED = 'The microphone was refused';

type Recognition = {
  lang: string;
  interimResults: boolean;
  continuous: boolean;
  onresult: ((e: any) => void) | null;
  onerror: ((e: any) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
};

function recognitionClass(): (new () => Recognition) | null {
  const w = window as unknown as { SpeechRecognition?: new () => Recognition; webkitSpeechRecognition?: new () => Recognition };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface CoachToolProps {
  transport: CoachTransport;
  ready: Promise<void>;
  query: URLSearchParams;
  agent: string;
  visible: boolean;
  persona: () => Promise<string>;
  onState(s: PageState): void;
  // Hands the coach's events to this tool; answers the way to stop.
  events(h: CoachEvents): () => void;
}

export function CoachTool({ transport, ready, query, agent, visible, persona, onState, events }: CoachToolProps) {
  const [turns, setTurns] = useState<Turn[]>([]);
  const [state, setStateRaw] = useState<PageState>('starting');
  const [hint, setHint] = useState('');
  const [errorText, setErrorText] = useState('');
  const [input, setInput] = useState('');
  const [disabled, setDisabled] = useState(false);
  const [busy, setBusy] = useState(false);
  const [canTalk, setCanTalk] = useState(false);
  const [pulse, setPulse] = useState(1);
  const busyRef = useRef(false);
  const log = useRef<HTMLDivElement>(null);
  const talking = useRef<{ stop(): void } | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const later = useRef<ReturnType<typeof setTimeout> | null>(null);

  const setState = useCallback(
    (s: PageState, detail?: string) => {
      setStateRaw(s);
      if (s !== 'error') setErrorText('');
      document.body.dataset.state = s;
      transport.tileState(s, detail);
      onState(s);
    },
    [transport, onState],
  );
  const backToIdle = (ms: number) => {
    if (later.current) clearTimeout(later.current);
    later.current = setTimeout(() => setState('idle'), ms);
  };
  const coachName = agent || 'Coach';
  const systemName = agent || 'Klyme';
  const add = (t: Turn) => setTurns((list) => keepTurns([...list, t]));

  // The coach's streamed pieces go to the one open coach turn; an error from the coach shows.
  useEffect(
    () =>
      events({
        delta: (text) =>
          setTurns((list) => {
            const i = list.length - 1;
            if (i < 0 || list[i].who !== 'coach' || list[i].done) return list;
            const copy = list.slice();
            copy[i] = { ...copy[i], text: copy[i].text + text };
            return copy;
          }),
        state: (p) => {
          if (p?.state === 'error' && p.detail) {
            setErrorText(String(p.detail));
            setHint(String(p.detail));
            setState('error', String(p.detail));
          }
        },
      }),
    [events, setState],
  );

  useEffect(() => {
    let gone = false;
    (async () => {
      await ready;
      if (gone) return;
      const talk = (transport.canTranscribe && !!navigator.mediaDevices?.getUserMedia) || !!recognitionClass();
      setCanTalk(talk && transport.kind !== 'none');
      await startCoach(
        transport,
        {
          state: (s) => !gone && setState(s as PageState),
          hint: (h) => !gone && setHint(h),
          system: (t) => !gone && add({ who: 'system', text: t }),
          disableInput: () => !gone && setDisabled(true),
        },
        query,
        persona,
        talk,
      );
    })();
    return () => {
      gone = true;
    };
    // The coach starts once per page.
  }, [transport]);

  useEffect(() => {
    log.current?.scrollTo?.({ top: log.current.scrollHeight });
  }, [turns]);

  const speakReply = async (text: string) => {
    if (!text.trim()) return;
    let clip: string | null = null;
    if (transport.canSpeak) clip = await transport.speak(text).catch(() => null);
    if (clip) {
      const a = new Audio('data:audio/mpeg;base64,' + clip);
      audio.current = a;
      setState('speaking');
      const beat = setInterval(() => setPulse(1 + Math.abs(Math.sin(a.currentTime * 6)) * 0.16), 50);
      await new Promise<void>((done) => {
        a.onended = () => done();
        a.onerror = () => done();
        a.play().catch(() => done());
      });
      clearInterval(beat);
      setPulse(1);
      audio.current = null;
      return;
    }
    if (typeof speechSynthesis !== 'undefined') {
      setState('speaking');
      await new Promise<void>((done) => {
        const u = new SpeechSynthesisUtterance(text);
        u.onend = () => done();
        u.onerror = () => done();
        speechSynthesis.speak(u);
      });
    }
  };

  const send = async (raw: string) => {
    const text = raw.trim();
    if (!text || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    add({ who: 'you', text });
    setInput('');
    setState('thinking');
    setHint('');
    add({ who: 'coach', text: '' });
    try {
      const reply = await transport.send(text);
      setTurns((list) => {
        const copy = list.slice();
        const i = copy.length - 1;
        if (i >= 0 && copy[i].who === 'coach') copy[i] = { who: 'coach', text: reply, done: true };
        return copy;
      });
      await speakReply(reply);
      setState('idle');
    } catch (e) {
      const m = message(e);
      setTurns((list) => {
        const copy = list.slice();
        const i = copy.length - 1;
        if (i >= 0 && copy[i].who === 'coach') copy[i] = { who: 'coach', text: m, done: true };
        return copy;
      });
      setErrorText(m);
      setState('error', m);
      backToIdle(SEND_ERROR_MS);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const fail = (m: string) => {
    setErrorText(m);
    setHint(m);
    setState('error', m);
    backToIdle(TALK_ERROR_MS);
  };

  const talkStart = async () => {
    if (talking.current || busyRef.current || disabled) return;
    audio.current?.pause();
    if (typeof speechSynthesis !== 'undefined') speechSynthesis.cancel();
    if (transport.canTranscribe && navigator.mediaDevices?.getUserMedia && typeof MediaRecorder !== 'undefined') {
      let stream: MediaStream;
      const pending = { stop: () => undefined as void };
      talking.current = pending;
      try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      } catch (e) {
        talking.current = null;
        return fail((e as Error)?.name === 'NotAllowedError' ? MIC_REFUSED : message(e));
      }
      const rec = new MediaRecorder(stream);
      const parts: Blob[] = [];
      rec.ondataavailable = (e) => e.data.size && parts.push(e.data);
      rec.onstop = async () => {
        stream.getTracks().forEach((t) => t.stop());
        setState('thinking');
        setHint('Hearing you…');
        try {
          const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
          const text = (await transport.transcribe(Array.from(bytes))).trim();
          if (!text) {
            setHint('');
            return setState('idle');
          }
          await send(text);
        } catch (e) {
          fail(message(e));
        }
      };
      rec.start();
      setState('listening');
      setHint('Release to send');
      const stopper = { stop: () => rec.state !== 'inactive' && rec.stop() };
      if (talking.current === pending) talking.current = stopper;
      else stopper.stop();
      return;
    }
    const Rec = recognitionClass();
    if (!Rec) return;
    const r = new Rec();
    r.lang = navigator.language || 'en-US';
    r.interimResults = false;
    r.continuous = false;
    let heard = '';
    r.onresult = (e: any) => {
      for (let i = e.resultIndex ?? 0; i < e.results.length; i++) if (e.results[i].isFinal) heard += e.results[i][0].transcript;
    };
    r.onerror = (e: any) => fail(e?.error === 'not-allowed' ? MIC_REFUSED : String(e?.error ?? 'speech recognition failed'));
    r.onend = () => {
      const text = heard.trim();
      if (text) void send(text);
      else setState('idle');
    };
    talking.current = r;
    r.start();
    setState('listening');
    setHint('Release to send');
  };

  const talkEnd = () => {
    const t = talking.current;
    talking.current = null;
    t?.stop();
  };

  // Space talks while the Coach tool is open and the focus is not in a field, button, tab or canvas.
  useEffect(() => {
    if (!visible || !canTalk) return;
    const free = () => {
      const el = document.activeElement as HTMLElement | null;
      return !el || !el.closest('input, textarea, select, button, [role="tab"], canvas, [contenteditable="true"]');
    };
    const down = (e: KeyboardEvent) => {
      if (e.code !== 'Space' || e.repeat || !free()) return;
      e.preventDefault();
      void talkStart();
    };
    const up = (e: KeyboardEvent) => {
      if (e.code !== 'Space') return;
      talkEnd();
    };
    const blur = () => talkEnd();
    addEventListener('keydown', down);
    addEventListener('keyup', up);
    addEventListener('blur', blur);
    return () => {
      removeEventListener('keydown', down);
      removeEventListener('keyup', up);
      removeEventListener('blur', blur);
    };
  });

  const label = (t: Turn) => (t.who === 'you' ? 'You' : t.who === 'coach' ? coachName : systemName);
  return (
    <div className="klyme-coach">
      <div className="klyme-orb" data-state={state} style={{ transform: `scale(${pulse})` }} aria-hidden="true" />
      <div className="klyme-state">{state === 'error' && errorText ? errorText : STATE_LABELS[state]}</div>
      <div className="klyme-turns" ref={log} aria-live="polite">
        {turns.map((t, i) => (
          <div key={i} className={`klyme-turn ${t.who}${t.done ? ' done' : ''}`}>
            <b>{label(t)}</b> <span>{t.text}</span>
          </div>
        ))}
      </div>
      <div className="klyme-hint">{hint}</div>
      <form
        className="klyme-compose"
        onSubmit={(e) => {
          e.preventDefault();
          void send(input);
        }}
      >
        <input aria-label="Message" value={input} disabled={disabled} onChange={(e) => setInput(e.target.value)} placeholder="Say something to your coach" />
        <button type="submit" disabled={disabled || busy}>
          Send
        </button>
        {canTalk && (
          <button
            type="button"
            className="klyme-talk"
            disabled={disabled}
            onPointerDown={() => void talkStart()}
            onPointerUp={talkEnd}
            onPointerLeave={talkEnd}
          >
            Talk
          </button>
        )}
      </form>
    </div>
  );
}
