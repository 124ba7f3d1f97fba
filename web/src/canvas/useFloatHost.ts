// The canvas side of the float layers: while a native browser view lies over the page, the chat
// drawer and the voice indicators move into two float windows, which the canvas feeds with
// "canvas:float" and hears through "canvas:float-intent".
import { useEffect, useRef, useState } from 'react';
import { api } from '../api';
import { emit, subscribe } from '../framework';
import { liveBrowserViews } from '../tiles/web/BrowserTile';
import type { MenuEntry } from './menu';
import {
  FLOAT_REFRESH_MS,
  FloatAnnouncers,
  NEAR_CHECK_MS,
  NEAR_IDLE_MS,
  floatPayloadText,
  isNear,
  readFloatIntent,
  type FloatChat,
  type FloatPayload,
  type HudData,
} from './screens';

export interface FloatHostInput {
  chat: Omit<FloatChat, 'near' | 'menu'>;
  hud: HudData;
  menu: MenuEntry[];
  onSend(text: string): void;
  // The voice controller's buttons, when there is one.
  voice: { talk(): void; setMuted(muted: boolean): void; setListen(listen: boolean): void } | null;
}

// Float windows exist only beside the application's own window (a page reached through the test
// bridge has no native views to float over).
function inDesktopWindow(): boolean {
  return typeof window !== 'undefined' && (window as unknown as { __QV__?: { transport?: string } }).__QV__?.transport === 'webview';
}

export function useFloatHost(input: FloatHostInput, now: () => number = Date.now): { alive: boolean } {
  const [alive, setAlive] = useState(false);
  const inputRef = useRef(input);
  inputRef.current = input;
  const announcer = useRef(new FloatAnnouncers());
  const near = useRef({ on: false, at: 0 });
  const lastSent = useRef<string | null>(null);
  const wanted = useRef(false);

  const payload = (): FloatPayload => {
    const i = inputRef.current;
    const menu = i.menu.map((e) =>
      e.kind === 'item'
        ? { kind: e.kind, key: e.key, label: e.label, hint: e.hint, checked: e.checked }
        : { kind: e.kind, key: e.key, label: e.kind === 'heading' ? e.label : undefined },
    );
    return { chat: { ...i.chat, menu, near: near.current.on }, hud: i.hud, up: announcer.current.up, at: now() };
  };

  const send = (force: boolean) => {
    const p = payload();
    const text = floatPayloadText(p);
    if (!force && text === lastSent.current) return;
    lastSent.current = text;
    void emit('canvas:float', p);
  };

  useEffect(() => {
    if (!inDesktopWindow()) return;
    const off = subscribe<unknown>('canvas:float-intent', (e) => {
      const intent = readFloatIntent(e.payload);
      if (!intent || !wanted.current) return;
      switch (intent.kind) {
        case 'hello':
          announcer.current.hello(intent.float);
          setAlive(announcer.current.alive);
          send(true);
          break;
        case 'send':
          if (intent.text.trim()) inputRef.current.onSend(intent.text.trim());
          break;
        case 'menu': {
          const item = inputRef.current.menu.find((m) => m.kind === 'item' && m.key === intent.key);
          if (item && item.kind === 'item') item.run();
          break;
        }
        case 'talk':
          inputRef.current.voice?.talk();
          break;
        case 'mute':
          inputRef.current.voice?.setMuted(intent.on);
          break;
        case 'deafen':
          inputRef.current.voice?.setListen(!intent.on);
          break;
      }
    });
    const tick = setInterval(() => {
      const want = liveBrowserViews() > 0;
      if (!want) {
        if (wanted.current) {
          wanted.current = false;
          announcer.current.reset();
          setAlive(false);
          lastSent.current = null;
          api.floatHide('chat').catch(() => {});
          api.floatHide('hud').catch(() => {});
        }
        return;
      }
      wanted.current = true;
      for (const { float, step } of announcer.current.tick(now())) {
        if (step === 'hide') api.floatHide(float).catch(() => {});
        else if (float === 'chat') api.floatShow('chat', 120, 44, false).catch(() => {});
        else api.floatShow('hud', 0, 1, true).catch(() => {});
      }
      if (announcer.current.alive) send(false);
    }, FLOAT_REFRESH_MS);
    const onMove = (e: MouseEvent) => {
      near.current = { on: isNear(e.clientY, window.innerHeight), at: now() };
    };
    const onLeave = () => {
      near.current = { on: false, at: now() };
    };
    const idle = setInterval(() => {
      if (near.current.on && now() - near.current.at >= NEAR_IDLE_MS) near.current = { on: false, at: now() };
    }, NEAR_CHECK_MS);
    window.addEventListener('mousemove', onMove);
    document.documentElement.addEventListener('mouseleave', onLeave);
    return () => {
      off();
      clearInterval(tick);
      clearInterval(idle);
      window.removeEventListener('mousemove', onMove);
      document.documentElement.removeEventListener('mouseleave', onLeave);
      if (wanted.current) {
        api.floatHide('chat').catch(() => {});
        api.floatHide('hud').catch(() => {});
      }
    };
  }, []);

  // The in-page drawer and indicators give way while the floats carry them.
  useEffect(() => {
    document.body.classList.toggle('float-host', alive);
    return () => document.body.classList.remove('float-host');
  }, [alive]);

  return { alive };
}
