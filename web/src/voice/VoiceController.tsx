// The voice controller of the main window: runs the voice loop, draws its small status elements
// over the page (heard chip, awake chip, HUD line) and the microphone controls in the chat
// drawer, and hands the canvas its controls and menu entries.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { api } from '../api';
import type { MenuEntry } from '../canvas/menu';
import { withNotepad } from '../coach/notepad';
import { play, playVoicePrompt } from '../sound';
import type { MediaControls } from '../tiles/types';
import { Icon } from '../ui/Icon';
import { klymePersona, loadAgents, watchAgents } from '../tiles/agents/agents';
import { PageAudio } from './audio';
import { closeMicrophone, openMicrophone } from './capture';
import type { Agent, VoiceIntent } from './language';
import { COACH, DEVICE, T, VoiceLoop, type Heard, type LoopView } from './loop';
import { MediaDuck } from './speech';
import './voice.css';

export interface VoiceControls {
  muted: boolean;
  listen: boolean;
  armed: boolean;
  label: string;
  toggleMute(): void;
  toggleListen(): void;
  // The state wanted, for callers that know which one they show (a float's buttons).
  setMuted(muted: boolean): void;
  setListen(listen: boolean): void;
  talk(): void;
  menu: MenuEntry[];
  pending: string;
  acted: string;
  note: string;
  heard: Heard | null;
  elsewhere: string | null;
  cmdOn: boolean;
  cmdWhy: string;
  wakeMode: 'instant' | 'delayed';
  wakeWhy: string;
  canTranscribe: boolean | null;
  awake: Agent | null;
  outputs: { id: string; label: string }[];
  output: string;
  activeRoute: string;
  setOutput(id: string): void;
  fixMic(): void;
  unlockAudio(): void;
  needsGesture: boolean;
}

export interface VoiceControllerProps {
  latestLine: { id: number; text: string } | null;
  filler: { id: string | number; text: string } | null;
  onTranscript(text: string): void;
  onEarlyCommand(text: string): void;
  onControls(c: VoiceControls): void;
  tileNames: string[];
  onTileIntent(intent: VoiceIntent): void;
  remoteDictating: string | null;
  media: Map<string, MediaControls>;
}

export const ACTED_MAX = 33;
export const QUIET_SECONDS = (T.quiet + T.grace) / 1000;

export function buttonLabel(v: Pick<LoopView, 'armed' | 'requireExecute' | 'status'>): string {
  if (v.armed) return v.requireExecute ? 'say “execute” to send' : 'pause to send';
  switch (v.status) {
    case 'thinking':
      return '…';
    case 'hearing':
      return 'listening…';
    case 'listening':
      return 'say “Velu”';
    case 'error':
      return 'no mic';
    default:
      return 'tap to talk';
  }
}

export function micState(v: Pick<LoopView, 'listen' | 'status' | 'armed'>): { kind: string; text: string; title: string } {
  if (!v.listen && v.status === 'off') return { kind: 'off', text: 'mic off', title: 'Deafened — the microphone is closed' };
  switch (v.status) {
    case 'thinking':
      return { kind: 'sending', text: 'sending speech', title: 'What you said is being sent to be transcribed' };
    case 'hearing':
      return { kind: 'hearing', text: v.armed ? 'recording' : 'hearing', title: 'The microphone hears speech and keeps it for a moment' };
    case 'listening':
      return { kind: 'on', text: 'mic on', title: 'The microphone is open; nothing is sent until someone speaks' };
    case 'error':
      return { kind: 'error', text: 'no mic', title: 'The microphone could not be opened' };
    default:
      return { kind: 'off', text: 'mic off', title: 'The microphone is closed' };
  }
}

function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) + '…' : text;
}

export function voiceMenu(v: LoopView, tileNames: string[], run: { talk(): void; toggleExecute(): void; pick(name: string): void }): MenuEntry[] {
  const out: MenuEntry[] = [{ kind: 'heading', key: 'voice', label: 'Voice' }];
  out.push({
    kind: 'item', key: 'voice-talk', label: '🎙 Talk to Velu',
    hint: v.listen ? 'Or just say “Velu” — this is the way in without her name' : 'Deafened: this gives her one instruction anyway',
    run: run.talk,
  });
  out.push(
    v.requireExecute
      ? { kind: 'item', key: 'voice-end', label: '⏎ Ends on “execute”', hint: 'Silence never sends, however long you pause. Choose to end on a pause instead.', run: run.toggleExecute }
      : {
          kind: 'item', key: 'voice-end', label: '⏸ Ends on a pause',
          hint: `Stop talking for about ${QUIET_SECONDS}s and it sends. Choose to require “execute” instead.`, run: run.toggleExecute,
        },
  );
  if (v.listen) {
    out.push({
      kind: 'item', key: 'voice-wake', label: 'Wake word: ' + v.wakeMode,
      hint: v.wakeMode === 'instant'
        ? 'Her name is heard on this machine, the moment you say it — nothing is uploaded until it fires'
        : v.wakeWhy + ' — choose to install a velu.ppn keyword file',
      run: () => v.wakeMode !== 'instant' && run.pick('velu'),
    });
    out.push({
      kind: 'item', key: 'voice-execute', label: '“Execute”: ' + (v.executeInstant ? 'instant' : 'delayed'),
      hint: v.executeInstant
        ? 'Heard on this machine, on the syllable — choose to replace execute.ppn'
        : 'Only found once your speech has been transcribed — choose to install execute.ppn',
      run: () => run.pick('execute'),
    });
    out.push({
      kind: 'item', key: 'voice-tiles',
      label: v.armed ? 'Tiles: waiting — she has the mic' : tileNames.length ? 'Tiles: listening — ' + tileNames.join(', ') : 'Tiles: nothing open to name',
      hint: tileNames.length
        ? 'Say a tile\'s name to select it, as if you had clicked it. On a video: play, pause, rewind, skip, volume up, volume down. “Dismiss” closes a tile — never an agent\'s terminal. Nothing is heard here while you are talking to Velu.'
        : 'Open a video, a page, a note or the library and it is given a name you can say.',
      run: () => {},
    });
  }
  return out;
}

function pickFile(onFile: (f: File) => void): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = '.ppn';
  input.onchange = () => {
    const f = input.files?.[0];
    if (f) onFile(f);
  };
  input.click();
}

export function VoiceController(p: VoiceControllerProps) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const props = useRef(p);
  props.current = p;
  const duck = useMemo(() => new MediaDuck(), []);
  const loopRef = useRef<VoiceLoop | null>(null);
  if (!loopRef.current) {
    loopRef.current = new VoiceLoop({
      api,
      openMic: async () => {
        const m = await openMicrophone({ timesliceMs: 100, prerollMs: T.preroll, recycleMs: T.recycle, maxSegmentMs: T.maxSegment });
        if (typeof m === 'string') return m;
        return { recorder: m.recorder, level: m.level, close: () => closeMicrophone(m) };
      },
      out: new PageAudio(),
      duck,
      sound: (slot) => void play(slot),
      prompt: (name) => void playVoicePrompt(name),
      fetch: (path, init) => fetch(path, init),
      agents: () => loadAgents(),
      persona: () => klymePersona(),
      withNotepad,
      canvas: {
        onTranscript: (t) => props.current.onTranscript(t),
        onEarlyCommand: (t) => props.current.onEarlyCommand(t),
        onTileIntent: (i) => props.current.onTileIntent(i),
        tileNames: () => props.current.tileNames,
      },
      onChange: rerender,
    });
  }
  const loop = loopRef.current;

  useEffect(() => watchAgents(() => loop.agentsChanged()), []);

  useEffect(() => {
    loop.start();
    const unlock = () => {
      if (loop.view.needsGesture) loop.unlockAudio();
    };
    document.addEventListener('pointerdown', unlock, true);
    document.addEventListener('keydown', unlock, true);
    document.addEventListener('touchend', unlock, true);
    return () => {
      document.removeEventListener('pointerdown', unlock, true);
      document.removeEventListener('keydown', unlock, true);
      document.removeEventListener('touchend', unlock, true);
      loop.dispose();
      duck.use(null);
    };
  }, []);

  duck.use(p.media);
  useEffect(() => loop.latestLine(p.latestLine), [p.latestLine?.id]);
  useEffect(() => loop.filler(p.filler), [p.filler?.id]);

  const v = loop.view;
  const label = buttonLabel(v);
  const elsewhere = p.remoteDictating && p.remoteDictating !== DEVICE ? p.remoteDictating : null;
  const menu = voiceMenu(v, p.tileNames, {
    talk: () => loop.talk(),
    toggleExecute: () => loop.toggleRequireExecute(),
    pick: (name) => pickFile((f) => void loop.installKeyword(name, f)),
  });

  const controls: VoiceControls = {
    muted: v.muted, listen: v.listen, armed: v.armed, label,
    toggleMute: () => loop.toggleMute(),
    toggleListen: () => loop.toggleListen(),
    setMuted: (m) => loop.setMuted(m),
    setListen: (l) => loop.setListen(l),
    talk: () => loop.talk(),
    menu,
    pending: v.pending, acted: v.acted, note: v.note, heard: v.heard, elsewhere,
    cmdOn: v.cmdOn, cmdWhy: v.cmdWhy, wakeMode: v.wakeMode, wakeWhy: v.wakeWhy, canTranscribe: v.canTranscribe, awake: v.awake,
    outputs: v.outputs, output: v.output, activeRoute: v.activeRoute,
    setOutput: (id) => loop.setOutput(id),
    fixMic: () => loop.fixMic(),
    unlockAudio: () => loop.unlockAudio(),
    needsGesture: v.needsGesture,
  };
  const signature = JSON.stringify({ v, label, elsewhere, menu: menu.map((m) => [m.key, 'label' in m ? m.label : '', 'hint' in m ? m.hint : '']) });
  useEffect(() => props.current.onControls(controls), [signature]);

  // The HUD line, bottom-centre over the page.
  const hud = useRef<HTMLDivElement | null>(null);
  const lines: ReactNode[] = [];
  if (elsewhere) lines.push(<div key="elsewhere" className="velu-hud-line">⇢ {elsewhere} is dictating — not this launcher</div>);
  if (v.armed) {
    const open = v.pending ? (v.requireExecute ? 'waiting for “execute”' : 'sends when you stop') : 'dictating…';
    lines.push(<div key="turn" className="velu-hud-line turn">{open}</div>);
  }
  if (v.acted) lines.push(<div key="acted" className="velu-hud-line acted">⚡ {cut(v.acted, ACTED_MAX)}</div>);
  if (v.pending) lines.push(<div key="pending" className="velu-hud-line pending">{v.pending}</div>);
  // A note is shown whole, on as many lines as it takes: cut at a fixed length, most of them lost
  // their point ("… The wake wor…", "… commands are matched in the…").
  if (v.note) lines.push(<div key="note" className="velu-hud-line note">{v.note}</div>);
  if (v.needsGesture)
    lines.push(
      <button key="gesture" className="velu-hud-line link" onClick={() => loop.unlockAudio()}>
        🔇 click to enable Velu's voice
      </button>,
    );
  if (!v.listen)
    lines.push(
      <button key="deaf" className="velu-hud-line link" onClick={() => loop.setListen(true)}>
        🔇 deafened — tap to listen
      </button>,
    );
  const showHud = lines.length > 0;
  // The HUD's clearance on the root element. It is measured when the HUD shows, changes size or
  // the window resizes, never on every render (a measurement forces a layout), and written only
  // when it changed (every write restyles the whole document).
  const hudClear = useRef<string | null>(null);
  useLayoutEffect(() => {
    const publish = (value: string | null) => {
      if (value === hudClear.current) return;
      hudClear.current = value;
      const root = document.documentElement.style;
      if (value === null) root.removeProperty('--velu-hud-clear');
      else root.setProperty('--velu-hud-clear', value);
    };
    const el = hud.current;
    if (!showHud || !el) return publish(null);
    const measure = () => publish(`${Math.round(window.innerHeight - el.getBoundingClientRect().top)}px`);
    measure();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(el);
    window.addEventListener('resize', measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [showHud]);

  const awakeName = v.awake ? v.awake.name + ' is listening' + (v.awake.id === COACH.id ? ' — and looking' : '') : '';
  // Whether the microphone is open, and whether audio is on its way out, is always on show.
  const mic = micState(v);
  const overlay = (
    <>
      <div className={'velu-mic-state mic-' + mic.kind} role="status" aria-label={'Microphone: ' + mic.text} title={mic.title}>
        <span className="velu-mic-dot" aria-hidden /> {mic.text}
      </div>
      {v.heard ? (
        <div key={v.heard.n} className={'velu-kw via-' + v.heard.via} role="status">
          <span className="velu-kw-dot">{v.heard.via === 'instant' ? '◉' : '◎'}</span> <b>{v.heard.label || '(unlabelled)'}</b>{' '}
          <span className="velu-kw-role">{v.heard.role}</span>
        </div>
      ) : null}
      {v.awake ? (
        <div className="velu-awake" role="status">
          {awakeName} <span className="muted">say “go to sleep”</span>
        </div>
      ) : null}
      {showHud ? (
        <div className="velu-hud" ref={hud} aria-live="polite">
          {lines}
        </div>
      ) : null}
    </>
  );

  return (
    <div className={'velu-voice status-' + v.status + (v.armed ? ' armed' : '')}>
      <button
        className={'velu-talk status-' + v.status + (v.armed ? ' armed' : '')}
        onClick={() => loop.talk()}
        title={v.listen ? 'The microphone is on: ' + label : 'Deafened — the microphone is off'}
        aria-label={'Talk to Velu: ' + label}
      >
        <span className="velu-mic-dot" aria-hidden />
        <span className="velu-talk-label">{label}</span>
      </button>
      <button
        className="ghost velu-mute"
        // The state wanted is the opposite of the one this button shows.
        onClick={() => loop.setMuted(!v.muted)}
        title={v.muted ? 'Muted — she is working silently. Click to let her speak again.' : 'Mute: stop Velu speaking out loud. She still hears you.'}
        aria-pressed={v.muted}
      >
        <Icon name={v.muted ? 'mute-on' : 'mute-off'} size={20} />
      </button>
      <button
        className="ghost velu-deafen"
        onClick={() => loop.setListen(!v.listen)}
        title={v.listen ? 'Listening for “Velu”. Click to deafen — the microphone stops entirely.' : 'Deafened — she cannot hear her name. Click to start listening again.'}
        aria-pressed={!v.listen}
      >
        <Icon name={v.listen ? 'deafen-off' : 'deafen-on'} size={20} />
      </button>
      {createPortal(overlay, document.body)}
    </div>
  );
}
