import { useEffect, useMemo, useRef, useState } from 'react';
import { api, errorText } from '../../api';
import { listen } from '../../framework/event';
import { createTileBridge, pageEventFor, type CoachCommands } from '../../coach/bridge';
import {
  DEFAULT_AGENT_ID,
  forgetSent,
  isUnread,
  markSent,
  NOTES_EVENT,
  NOTES_MAX,
  notepadBlock,
  notesOpen,
  readNotes,
  SEND_NOW_TEXT,
  sendNowFailure,
  setNotesOpen,
  withNotepad,
  writeNotes,
} from '../../coach/notepad';
import {
  COACH_BUILD,
  coachPageUrl,
  DEFAULT_NAME,
  frameTitle,
  isCoachBuild,
  MISSING_PAGE_TEXT,
  pageOriginOf,
} from '../../coach/page';
import type { TileBodyProps } from '../types';
import './coach.css';

const commands: CoachCommands = {
  voiceKeys: () => api.voiceKeys(),
  klymeProbe: () => api.klymeProbe(),
  klymeStart: (id, options) => api.klymeStart(id, options),
  klymeSend: (id, text) => api.klymeSend(id, text),
  klymeStop: (id) => api.klymeStop(id),
  voiceTranscribe: (audio) => api.voiceTranscribe(audio),
  voiceSpeak: (text, voice) => api.voiceSpeak(text, voice),
};

// The coach tile: the coach's own page in a frame, the bridge through which that page reaches the
// coach process, and the agent's notepad under it.
export function CoachTile({ tile, report }: TileBodyProps) {
  const item = tile.item;
  const id = item?.id ?? tile.key;
  const agent = (item?.name ?? '').trim() || undefined;
  const agentId = (item?.agent ?? '').trim() || DEFAULT_AGENT_ID;
  const name = agent ?? DEFAULT_NAME;
  // Built once: a changed record must not reload the page under a running conversation.
  const [pageUrl] = useState(() => coachPageUrl({ id, model: item?.model, agent, prompt: item?.prompt }));
  const frame = useRef<HTMLIFrameElement>(null);
  const [present, setPresent] = useState<boolean | null>(null);
  const reportRef = useRef(report);
  reportRef.current = report;
  // The notepad follows the agent's current name without restarting the bridge or the coach.
  const who = useRef({ agentId, agent });
  who.current = { agentId, agent };

  const pageOrigin = useMemo(() => pageOriginOf(pageUrl, window.location), [pageUrl]);

  useEffect(() => {
    let live = true;
    fetch(new URL(COACH_BUILD, window.location.href).href)
      .then((r) => (r.ok ? r.json() : null))
      .then((rec) => live && setPresent(isCoachBuild(rec)))
      .catch(() => live && setPresent(false));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const bridge = createTileBridge({
      id,
      pageOrigin,
      frame: () => frame.current?.contentWindow ?? null,
      commands,
      prepareSend: (text) => withNotepad(id, who.current.agentId, who.current.agent, text),
      onStart: () => forgetSent(id),
      onState: (s) => reportRef.current({ thinking: s.state === 'thinking', state: s.state, detail: s.detail == null ? undefined : String(s.detail) }),
    });
    const onMessage = (e: MessageEvent) => bridge.onMessage({ data: e.data, origin: e.origin, source: e.source });
    window.addEventListener('message', onMessage);
    const offs: (() => void)[] = [];
    let gone = false;
    for (const name of ['klyme-delta', 'klyme-state']) {
      listen(name, (ev) => {
        const out = pageEventFor(name, ev.payload, id);
        if (out) bridge.forward(out.event, out.payload);
      }).then(
        (off) => (gone ? off() : offs.push(off)),
        () => {},
      );
    }
    return () => {
      gone = true;
      bridge.close();
      window.removeEventListener('message', onMessage);
      offs.forEach((off) => off());
    };
  }, [id, pageOrigin]);

  // The coach process lives as long as the tile.
  useEffect(() => () => void api.klymeStop(id).catch(() => {}), [id]);

  return (
    <div className="klyme-tile">
      {present === false ? (
        <div className="klyme-missing" role="note">
          {MISSING_PAGE_TEXT}
        </div>
      ) : present ? (
        <iframe ref={frame} className="klyme-frame" src={pageUrl} title={frameTitle(agent)} allow="microphone" />
      ) : (
        <div className="klyme-loading" />
      )}
      <NotepadPanel id={id} agentId={agentId} agent={agent} name={name} />
    </div>
  );
}

function NotepadPanel({ id, agentId, agent, name }: { id: string; agentId: string; agent?: string; name: string }) {
  const [text, setText] = useState(() => readNotes(agentId));
  const [open, setOpen] = useState(notesOpen);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  // Re-read the sent memory whenever something may have handed the notepad over.
  const [, setTick] = useState(0);

  useEffect(() => {
    const on = (e: Event) => {
      const d = (e as CustomEvent).detail as { agentId?: string; text?: string } | undefined;
      if (d?.agentId !== agentId) return;
      setText(d.text ?? '');
      setTick((n) => n + 1);
    };
    window.addEventListener(NOTES_EVENT, on);
    return () => window.removeEventListener(NOTES_EVENT, on);
  }, [agentId]);

  const blank = text.trim() === '';
  const unread = isUnread(id, text);
  const stateText = blank ? 'empty' : unread ? 'goes with your next message' : `${name} has read these`;

  const sendNow = async () => {
    setBusy(true);
    setResult(null);
    const notes = readNotes(agentId);
    const due = isUnread(id, notes);
    const message = due ? notepadBlock(notes, agent) + '\n' + SEND_NOW_TEXT : SEND_NOW_TEXT;
    if (due) markSent(id, notes);
    try {
      const reply = await api.klymeSend(id, message);
      const t = typeof reply === 'string' ? reply : '';
      setResult(t ? t.slice(0, 400) : `${name} read them.`);
    } catch (e) {
      forgetSent(id);
      setResult(sendNowFailure(errorText(e), name));
    } finally {
      setBusy(false);
      setTick((n) => n + 1);
    }
  };

  return (
    <div className="klyme-notes">
      <button
        type="button"
        className="klyme-notes-head"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          setNotesOpen(!open);
        }}
      >
        <span>{open ? '▾' : '▸'}</span> <span>{'Notes for ' + name}</span>{' '}
        <span className="klyme-notes-state">{stateText}</span>
      </button>
      {open && (
        <div className="klyme-notes-body">
          <textarea
            value={text}
            maxLength={NOTES_MAX}
            placeholder={`Paste anything ${name} should have read — a brief, a plan, a page of context. It goes to ${name}'s own session, not to Velu.`}
            onChange={(e) => {
              const v = e.target.value.slice(0, NOTES_MAX);
              setText(v);
              writeNotes(agentId, v);
            }}
          />
          <div className="klyme-notes-row">
            <button
              type="button"
              disabled={busy || blank}
              title={`Give ${name} the notes now, instead of with your next message`}
              onClick={sendNow}
            >
              {busy ? 'handing them over…' : `Send to ${name} now`}
            </button>
            <span className="klyme-notes-line">
              {result ?? `${text.length.toLocaleString()} characters, kept for ${name}`}
            </span>
          </div>
        </div>
      )}
    </div>
  );
}
