// A terminal pane attached to one agent session, local or on the platform. Output arrives as
// "console-data" events; what is typed goes back through console_send.
import { useEffect, useRef, useState } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebglAddon } from '@xterm/addon-webgl';
import '@xterm/xterm/css/xterm.css';
import { invoke } from '../../ipc';
import { listen } from '../../framework/event';
import { errorText } from '../../api';
import { play } from '../../sound';
import {
  CONSOLE_OPTIONS,
  NoticeGate,
  RESIZE_DEBOUNCE_MS,
  StableSize,
  bannerText,
  closedText,
  inputToTerminal,
  isForSession,
  keyAction,
  nextStatus,
  openFailureText,
  opened,
  playsTypeSound,
  sendFailureText,
  takesOverInput,
  type ConnectionStatus,
  type ConsoleEventPayload,
} from './rules';

export interface ConsoleTerminalProps {
  project: string;
  session: string;
  active: boolean;
}

interface Live {
  term: Terminal;
  fit: FitAddon;
  resize(): void;
}

function safeFit(fit: FitAddon): void {
  try {
    fit.fit();
  } catch {
    // A pane without layout yet (kept off screen) has nothing to fit to.
  }
}

function loadRenderer(term: Terminal): void {
  try {
    const webgl = new WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch {
    // Without WebGL the terminal keeps its own renderer.
  }
}

export function ConsoleTerminal({ project, session, active }: ConsoleTerminalProps) {
  const host = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  const [status, setStatus] = useState<ConnectionStatus>('opening');

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let gone = false;
    const term = new Terminal({ ...CONSOLE_OPTIONS, theme: { ...CONSOLE_OPTIONS.theme } });
    const fit = new FitAddon();
    term.loadAddon(fit);
    const unicode = new Unicode11Addon();
    term.loadAddon(unicode);
    term.unicode.activeVersion = '11';
    term.open(el);
    loadRenderer(term);
    safeFit(fit);
    const firstFrame = requestAnimationFrame(() => safeFit(fit));

    const resize = () => {
      safeFit(fit);
      invoke('console_resize', { project, session, cols: term.cols, rows: term.rows }).catch(() => {});
    };
    live.current = { term, fit, resize };
    // Browser tests read what the terminal holds from its element.
    (el as HTMLElement & { qvTerminal?: Terminal }).qvTerminal = term;

    // Events.
    const offs: Array<() => void> = [];
    const on = (name: string, handler: (p: ConsoleEventPayload) => void) => {
      listen<ConsoleEventPayload>(name, (e) => {
        if (!gone && isForSession(e.payload, project, session)) handler(e.payload);
      })
        .then((off) => (gone ? off() : offs.push(off)))
        .catch(() => {});
    };
    on('console-data', (p) => {
      if (typeof p.data === 'string') {
        term.write(p.data);
        setStatus(opened);
      }
    });
    on('console-closed', (p) => {
      setStatus('ok');
      term.write(closedText(p.reason));
    });
    on('console-status', (p) => {
      const next = nextStatus(p.status, p.attempt);
      if (!next) return;
      setStatus(next);
      if (p.status === 'connected') resize();
    });

    // Typing.
    const gate = new NoticeGate();
    let lastKey = -Infinity;
    const send = (data: string) => {
      invoke('console_send', { project, session, data }).catch((e: unknown) => {
        const text = sendFailureText(errorText(e));
        if (!gone && gate.allow(text, Date.now())) term.write(text);
      });
    };
    const typed = term.onData((data) => {
      send(data);
      if (playsTypeSound(data)) void play('type');
    });
    term.attachCustomKeyEventHandler((e) => {
      if (e.type === 'keydown') lastKey = performance.now();
      const action = keyAction(e);
      if (!action) return true;
      e.preventDefault();
      if (action.kind === 'send') send(action.data);
      else
        invoke('clipboard_read_text')
          .then((text) => {
            // paste() brackets the text only while the program has asked for bracketed paste.
            if (!gone && typeof text === 'string' && text) term.paste(text);
          })
          .catch(() => {});
      return false;
    });

    // Text that arrives without a key press: dictation and on-screen keyboards.
    const field = term.textarea;
    const onBeforeInput = (ev: Event) => {
      const e = ev as InputEvent;
      if (!takesOverInput(e.inputType, e.isComposing, performance.now() - lastKey)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const text = (e.data ?? '') + (field?.value ?? '');
      if (field) field.value = '';
      if (text) term.paste(inputToTerminal(text));
    };
    field?.addEventListener('beforeinput', onBeforeInput, true);

    // Resizing.
    let debounce: ReturnType<typeof setTimeout> | undefined;
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => {
      clearTimeout(debounce);
      debounce = setTimeout(() => {
        if (!gone) resize();
      }, RESIZE_DEBOUNCE_MS);
    });
    observer?.observe(el);

    // Opening, once the pane has a size that holds.
    const sizes = new StableSize();
    let frame = 0;
    const open = () => {
      safeFit(fit);
      invoke('console_open', { project, session, fresh: false, cols: term.cols, rows: term.rows })
        .then(() => {
          if (gone) {
            invoke('console_close', { project, session }).catch(() => {});
            return;
          }
          setStatus(opened);
          resize();
        })
        .catch((e: unknown) => {
          if (gone) return;
          setStatus(opened);
          term.write(openFailureText(errorText(e)));
        });
    };
    const waitForSize = () => {
      if (gone) return;
      const box = el.getBoundingClientRect();
      const step = sizes.step(Math.round(box.width), Math.round(box.height));
      if (step === 'wait') frame = requestAnimationFrame(waitForSize);
      else open();
    };
    frame = requestAnimationFrame(waitForSize);

    return () => {
      gone = true;
      cancelAnimationFrame(firstFrame);
      cancelAnimationFrame(frame);
      clearTimeout(debounce);
      observer?.disconnect();
      field?.removeEventListener('beforeinput', onBeforeInput, true);
      offs.forEach((off) => off());
      typed.dispose();
      live.current = null;
      delete (el as HTMLElement & { qvTerminal?: Terminal }).qvTerminal;
      term.dispose();
      invoke('console_close', { project, session }).catch(() => {});
    };
  }, [project, session]);

  useEffect(() => {
    if (!active) return;
    const l = live.current;
    if (!l) return;
    l.resize();
    l.term.focus();
  }, [active, project, session]);

  const banner = bannerText(status);
  return (
    <div className="console-tile" data-project={project} data-session={session}>
      {banner ? (
        <div className={'console-banner ' + status} role="status">
          {banner}
        </div>
      ) : null}
      <div className="console-term" ref={host} />
    </div>
  );
}
