import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Icon } from '../ui/Icon';
import { modalOpen } from '../ui/Modal';
import { CanvasMenu } from './CanvasMenu';
import { ChatLog, type ChatLine } from './ChatLog';
import type { MenuEntry } from './menu';

export type { ChatLine } from './ChatLog';

export interface ChatDrawerProps {
  busy: boolean;
  live: boolean;
  starting: boolean;
  filler: string;
  lines: ChatLine[];
  error: string | null;
  chrome: ReactNode;
  voice: ReactNode;
  menu: MenuEntry[];
  muted: boolean;
  listening: boolean;
  held: boolean; // an automatic opening runs
  pin: { at: number; open: boolean } | null; // the platform asked to open or close it
  onSend(text: string): Promise<unknown>;
}

export const HOVER_CLOSE_MS = 280;
export const CLICK_GRACE_MS = 400;
export const CLICK_TOGGLE_MS = 250;
export const HANDLE_ZONE_PX = 140;

// The handle at the bottom centre that reveals the chat log, the typing box, the frame's controls
// and the canvas menu.
export function ChatDrawer(p: ChatDrawerProps) {
  const [pinned, setPinned] = useState(false);
  const [hover, setHover] = useState(false);
  const [focusIn, setFocusIn] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [near, setNear] = useState(false);
  const [text, setText] = useState('');
  const [sending, setSending] = useState(false);
  const openedAt = useRef(0);
  const clickClosedAt = useRef(0);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const open = pinned || hover || focusIn || menuOpen || p.held;
  // Noted as soon as the opening is drawn, before the next event: a click that follows the hover
  // which opened the drawer pins it instead of closing it.
  useLayoutEffect(() => {
    if (open) openedAt.current = Date.now();
  }, [open]);

  useEffect(() => {
    if (p.pin) setPinned(p.pin.open);
    if (p.pin && !p.pin.open) setHover(false);
  }, [p.pin?.at]);

  useEffect(() => {
    const move = (e: MouseEvent) => setNear(window.innerHeight - e.clientY <= HANDLE_ZONE_PX);
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !modalOpen(e)) setPinned(false);
    };
    window.addEventListener('mousemove', move);
    document.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('mousemove', move);
      document.removeEventListener('keydown', key);
      if (leaveTimer.current) clearTimeout(leaveTimer.current);
    };
  }, []);

  const enter = () => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    if (Date.now() - clickClosedAt.current < CLICK_GRACE_MS) return;
    setHover(true);
  };
  const leave = () => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = setTimeout(() => setHover(false), HOVER_CLOSE_MS);
  };
  const drawer = useRef<HTMLDivElement | null>(null);
  const clickHandle = () => {
    if (open && Date.now() - openedAt.current > CLICK_TOGGLE_MS) {
      setPinned(false);
      setHover(false);
      // The click itself put the keyboard on the handle, and focus inside keeps the drawer open:
      // closing by the handle lets go of it.
      const held = document.activeElement;
      if (held instanceof HTMLElement && drawer.current?.contains(held)) held.blur();
      setFocusIn(false);
      clickClosedAt.current = Date.now();
    } else setPinned(true);
  };

  // While open, the drawer's height from the window's bottom edge is published on the root as
  // "--chat-drawer-clear", so the canvas notes stand above the typing box instead of on it.
  useLayoutEffect(() => {
    const root = document.documentElement.style;
    const el = drawer.current;
    if (!open || !el) {
      root.removeProperty('--chat-drawer-clear');
      return;
    }
    let last = '';
    const measure = () => {
      const value = `${Math.max(0, Math.round(window.innerHeight - el.getBoundingClientRect().top))}px`;
      if (value !== last) root.setProperty('--chat-drawer-clear', (last = value));
    };
    measure();
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    ro?.observe(el);
    window.addEventListener('resize', measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', measure);
      root.removeProperty('--chat-drawer-clear');
    };
  }, [open]);

  const send = () => {
    const t = text.trim();
    if (!t || sending) return;
    setSending(true);
    setText('');
    p.onSend(t).finally(() => setSending(false));
  };

  let tip = 'Talk to Velu — the chat log, the box for typing, mute, deafen and the menu';
  if (p.muted) tip += ' · she is MUTED';
  if (!p.listening) tip += ' · deafened, the microphone is off';

  return (
    <div
      ref={drawer}
      className={'chat-drawer' + (open ? ' open' : '') + (open || near ? '' : ' handle-hidden')}
      onMouseEnter={enter}
      onMouseLeave={leave}
      onFocus={() => setFocusIn(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node)) setFocusIn(false);
      }}
    >
      <button className={'drawer-handle' + (p.busy ? ' glow' : '')} title={tip} aria-label={tip} onClick={clickHandle}>
        <Icon name="velu" size={26} />
      </button>
      {/* Always mounted: the frame's controls in it keep polling and counting down while closed. */}
      {(
        <div className="drawer-panel" hidden={!open}>
          <div className="drawer-side">
            {p.voice}
            <span className="drawer-sep" />
            {p.chrome}
            <CanvasMenu entries={p.menu} onOpenChange={setMenuOpen} />
          </div>
          <ChatLog lines={p.lines} busy={p.busy} live={p.live} starting={p.starting} filler={p.filler} />
          {p.error ? <div className="error small">{p.error}</div> : null}
          <form
            className="chat-form"
            onSubmit={(e) => {
              e.preventDefault();
              send();
            }}
          >
            <textarea
              value={text}
              placeholder="Tell Velu what to build…   (Shift+Enter for a new line)"
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  send();
                }
              }}
            />
            <button className="primary" type="submit" disabled={sending}>
              {sending ? '…' : 'Send'}
            </button>
          </form>
        </div>
      )}
    </div>
  );
}
