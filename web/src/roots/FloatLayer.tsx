import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api, errorText } from '../api';
import { MenuItems, moveMenuFocus } from '../canvas/CanvasMenu';
import type { MenuEntry } from '../canvas/menu';
import {
  CHAT_CLOSE_DELAY_MS,
  CHAT_CLOSED_WIDTH,
  CHAT_OPEN_WIDTH,
  HELLO_REPEAT_MS,
  type FloatChat,
  type FloatIntent,
  type FloatPayload,
  type HudData,
} from '../canvas/screens';
import { emit, subscribe } from '../framework';
import { applyStoredTheme } from '../theme/themes';
import { Icon } from '../ui/Icon';
import type { FloatKind } from './select';
import './float.css';

export const SIZE_LOG_LIMIT = 40;

// The last sizing requests and their outcomes, for diagnosis.
export const sizeLog: { w: number; h: number; outcome: string }[] = [];
if (typeof window !== 'undefined') (window as unknown as { __qvFloatSizes?: unknown }).__qvFloatSizes = sizeLog;

function intent(i: FloatIntent) {
  void emit('canvas:float-intent', i);
}

// Asks the back end for a window of the content's size, only when the size changed; hides once
// when there is nothing to show. The content is laid out at its own width (never the window's,
// which is still the old one when the content changes), and the observer follows every later
// change of its size.
function useFloatSize(kind: FloatKind, box: React.RefObject<HTMLElement>, show: boolean, measure: (el: HTMLElement) => { w: number; h: number }) {
  const last = useRef<string | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    const apply = () => {
      if (!show || !el) {
        if (last.current !== 'hidden') {
          last.current = 'hidden';
          api.floatHide(kind).catch(() => {});
        }
        return;
      }
      const { w, h } = measure(el);
      const width = Math.max(1, Math.ceil(w));
      const height = Math.max(1, Math.ceil(h));
      const key = width + 'x' + height;
      if (key === last.current) return;
      last.current = key;
      const entry = { w: width, h: height, outcome: 'asked' };
      sizeLog.push(entry);
      if (sizeLog.length > SIZE_LOG_LIMIT) sizeLog.shift();
      api.floatShow(kind, width, height, kind === 'hud').then(
        () => (entry.outcome = 'shown'),
        (e: unknown) => (entry.outcome = 'refused ' + errorText(e).slice(0, 80)),
      );
    };
    apply();
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(apply);
    ro.observe(el);
    return () => ro.disconnect();
  });
}

function Hud({ hud }: { hud: HudData }) {
  const box = useRef<HTMLDivElement>(null);
  const empty = !hud.voice && !hud.shot;
  useFloatSize('hud', box, !empty, (el) => {
    let w = 0;
    for (const c of Array.from(el.children)) w = Math.max(w, c.getBoundingClientRect().width);
    return { w: w + 1, h: el.getBoundingClientRect().height };
  });
  return (
    <div className="float-hud-box" ref={box}>
      {hud.voice ? (
        <div className={'velu-hud' + (hud.voice.awake ? ' velu-awake' : '')}>
          <span className="velu-kw">{hud.voice.armed ? '●' : '○'}</span> {hud.voice.label}
          {hud.voice.muted ? ' · muted' : ''}
        </div>
      ) : null}
      {hud.shot ? <div className="inf-shot">{hud.shot}</div> : null}
    </div>
  );
}

function FloatChatBox({ chat }: { chat: FloatChat }) {
  const [pinned, setPinned] = useState(false);
  const [hover, setHover] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [text, setText] = useState('');
  const leave = useRef<ReturnType<typeof setTimeout> | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const open = pinned || hover || menuOpen;

  // A new pin request from the canvas opens, closes or toggles the drawer.
  useEffect(() => {
    if (!chat.pin) return;
    setPinned((p) => (chat.pin!.open === 'toggle' ? !p : chat.pin!.open === true));
  }, [chat.pin?.key]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        setPinned(false);
        setHover(false);
        setMenuOpen(false);
      }
    };
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, []);

  const visible = open || chat.near;
  // The box's own size, its menu included: nothing in it depends on the window's size.
  useFloatSize('chat', box, visible, (el) => {
    const r = el.getBoundingClientRect();
    return { w: r.width, h: r.height };
  });

  const menu: MenuEntry[] = chat.menu.map((m) =>
    m.kind === 'item'
      ? { kind: 'item', key: m.key, label: m.label ?? '', hint: m.hint, checked: m.checked, run: () => intent({ kind: 'menu', key: m.key }) }
      : m.kind === 'heading'
        ? { kind: 'heading', key: m.key, label: m.label ?? '' }
        : { kind: 'sep', key: m.key },
  );
  const send = () => {
    const t = text.trim();
    if (!t || chat.sending) return;
    setText('');
    intent({ kind: 'send', text: t });
  };
  const muted = chat.voice?.muted ?? false;
  const listening = chat.voice?.listen ?? false;

  // Diagnosis: a float's page cannot be reached by the main window's tools, so where its
  // controls lie is told on request, in this window's own pixels.
  useEffect(
    () =>
      subscribe('float:probe', () => {
        const el = box.current;
        if (!el) return;
        const rect = (e: Element | null | undefined) => {
          if (!e) return null;
          const r = e.getBoundingClientRect();
          return { x: r.left, y: r.top, w: r.width, h: r.height };
        };
        const q = (sel: string) => el.querySelector(sel);
        void emit('float:layout', {
          window: { w: window.innerWidth, h: window.innerHeight },
          box: rect(el),
          handle: rect(q('.drawer-handle')),
          side: Array.from(el.querySelectorAll('.drawer-side > button')).map((b) => ({ label: b.getAttribute('aria-label') ?? b.getAttribute('title') ?? '', rect: rect(b) })),
          text: rect(q('.chat-form textarea')),
          send: rect(q('.chat-form button[type="submit"]')),
          menu: Array.from(el.querySelectorAll('.float-menu-panel [role^="menuitem"]')).map((b) => ({ label: b.textContent ?? '', rect: rect(b) })),
          menuPanel: rect(q('.float-menu-panel')),
        });
      }),
    [],
  );

  return (
    <div
      ref={box}
      className={'float-chat-box' + (open ? ' open' : '')}
      style={{ width: open ? CHAT_OPEN_WIDTH : CHAT_CLOSED_WIDTH }}
      onMouseEnter={() => {
        if (leave.current) clearTimeout(leave.current);
        setHover(true);
      }}
      onMouseLeave={() => {
        if (leave.current) clearTimeout(leave.current);
        leave.current = setTimeout(() => setHover(false), CHAT_CLOSE_DELAY_MS);
      }}
    >
      {open ? (
        <div className="drawer-panel">
          {/* Above its button: the window grows upwards from its bottom, so what lies below the
              menu, its button included, stays under the pointer. */}
          {menuOpen ? <FloatMenu entries={menu} onClose={() => setMenuOpen(false)} /> : null}
          <div className="drawer-side">
            <button
              className="icon-button"
              title={muted ? 'Muted — she is working silently. Click to let her speak again.' : 'Mute: stop Velu speaking out loud. She still hears you.'}
              onClick={() => intent({ kind: 'mute', on: !muted })}
            >
              <Icon name={muted ? 'mute-on' : 'mute-off'} size={20} />
            </button>
            <button
              className="icon-button"
              title={listening ? 'Listening for “Velu”. Click to deafen — the microphone stops entirely.' : 'Deafened — she cannot hear her name. Click to start listening again.'}
              onClick={() => intent({ kind: 'deafen', on: listening })}
            >
              <Icon name={listening ? 'deafen-off' : 'deafen-on'} size={20} />
            </button>
            <button
              className="ghost menu-btn"
              aria-label="Canvas menu"
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen((o) => !o)}
            >
              ☰
            </button>
          </div>
          <div className="chat-log">
            {chat.lines.map((l) => (
              <div key={l.id} className={'chat-line ' + (l.from ?? '')}>
                {l.from === 'done' ? <span className="chat-done">✓ </span> : null}
                {l.text}
              </div>
            ))}
            {chat.idle ? <div className="muted">Ready when you are.</div> : null}
            {chat.busy ? <div className="chat-thinking">{chat.thinking}…</div> : null}
            {!chat.live ? <div className="muted">machine asleep — waking on the next instruction</div> : null}
          </div>
          {chat.err ? <div className="error small">{chat.err}</div> : null}
          <form
            className="chat-form"
            onSubmit={(e) => {
              e.preventDefault();
              send();
            }}
          >
            <button type="button" className="icon-button" title="Talk to Velu" onClick={() => intent({ kind: 'talk' })}>
              🎤
            </button>
            <textarea value={text} onChange={(e) => setText(e.target.value)} placeholder="Tell Velu what to build…" />
            <button className="primary" type="submit" disabled={chat.sending}>
              Send
            </button>
          </form>
        </div>
      ) : null}
      <button className={'drawer-handle' + (chat.busy ? ' glow' : '')} onClick={() => setPinned((p) => !p)} title="Talk to Velu">
        <Icon name="velu" size={26} />
      </button>
    </div>
  );
}

// The canvas menu drawn inside the drawer, in its flow: a float window is only as large as what
// it draws, so a panel laid over the drawer would be cut off at the window's edge. The window
// grows with it instead, and every entry can be reached.
function FloatMenu({ entries, onClose }: { entries: MenuEntry[]; onClose: () => void }) {
  const panel = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    panel.current?.querySelector<HTMLElement>('[role^="menuitem"]')?.focus();
  }, []);
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') onClose();
    else if (!moveMenuFocus(panel.current, e.key)) return;
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <div ref={panel} className="menu-panel float-menu-panel" role="menu" onKeyDown={onKey}>
      <MenuItems entries={entries} onPick={onClose} />
    </div>
  );
}

// A float layer over another window: the chat drawer or the heads-up strip, fed by the canvas.
export function FloatLayer({ kind }: { kind: FloatKind }) {
  useState(() => applyStoredTheme());
  const [payload, setPayload] = useState<FloatPayload | null>(null);

  useEffect(() => {
    const cls = ['float-window', `float-${kind}`];
    document.documentElement.classList.add(...cls);
    document.body.classList.add(...cls);
    return () => {
      document.documentElement.classList.remove(...cls);
      document.body.classList.remove(...cls);
    };
  }, [kind]);

  // Hello at once and every HELLO_REPEAT_MS until the canvas names this float among those up.
  const heard = useRef(false);
  useEffect(() => {
    const off = subscribe<FloatPayload>('canvas:float', ({ payload: p }) => {
      if (!p || typeof p !== 'object' || !p.chat || !p.hud) return;
      // Another float's hello also brings a payload; this page goes on until it is named.
      if (Array.isArray(p.up) && p.up.includes(kind)) heard.current = true;
      setPayload(p);
    });
    intent({ kind: 'hello', float: kind });
    const t = setInterval(() => {
      if (heard.current) clearInterval(t);
      else intent({ kind: 'hello', float: kind });
    }, HELLO_REPEAT_MS);
    return () => {
      off();
      clearInterval(t);
    };
  }, [kind]);

  return (
    <div className={`float-layer float-layer-${kind}`} data-root="float" data-float={kind}>
      {payload ? kind === 'hud' ? <Hud hud={payload.hud} /> : <FloatChatBox chat={payload.chat} /> : null}
    </div>
  );
}
