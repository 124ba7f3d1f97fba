// The chat log of the drawer: each line with its speaker's class, "done" lines marked, and below
// them what the assistant is doing. Only the lines in or near view are drawn, so a long history
// costs no more than a short one; it keeps to its end when lines arrive or the assistant starts
// or stops working.
import { useLayoutEffect, useRef, useState } from 'react';
import { ESTIMATED_ROW_PX, rowWindow } from './virtual';

export interface ChatLine {
  id: string | number;
  from?: string;
  text?: string;
}

export interface ChatLogProps {
  lines: ChatLine[];
  busy: boolean;
  live: boolean;
  starting: boolean;
  filler: string;
}

// Within this many pixels of the end the log counts as being at its end.
const END_SLACK_PX = 4;

export function ChatLog({ lines, busy, live, starting, filler }: ChatLogProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const heights = useRef(new Map<string, number>());
  const atEnd = useRef(true);
  // Where the log was last seen scrolled to (by its own scroll events or when sent to its end).
  const lastTop = useRef(0);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [, setMeasured] = useState(0);

  const height = (i: number) => heights.current.get(String(lines[i].id)) ?? ESTIMATED_ROW_PX;
  const w = rowWindow(lines.length, height, view.top, view.height);

  const toEnd = () => {
    const el = box.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    atEnd.current = true;
    lastTop.current = el.scrollTop;
  };
  // Whether the log still keeps to its end. A scroll away from the end whose event has not
  // arrived yet counts: a redraw in between must not take the person back down.
  const keepsToEnd = () => {
    const el = box.current;
    if (!el || !atEnd.current) return false;
    const fromEnd = el.scrollHeight - el.scrollTop - el.clientHeight;
    if (el.scrollTop < lastTop.current - END_SLACK_PX && fromEnd > END_SLACK_PX) atEnd.current = false;
    return atEnd.current;
  };
  const readView = () => {
    const el = box.current;
    if (!el) return;
    setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
  };

  // Lines that went away take their measurements with them.
  useLayoutEffect(() => {
    if (heights.current.size <= lines.length * 2) return;
    const keep = new Set(lines.map((l) => String(l.id)));
    for (const id of heights.current.keys()) if (!keep.has(id)) heights.current.delete(id);
  }, [lines]);

  useLayoutEffect(() => {
    toEnd();
    readView();
  }, [lines.length, busy]);

  // The box's own size: the drawer opens and closes, and the window resizes.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      if (keepsToEnd()) toEnd();
      readView();
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const onScroll = () => {
    const el = box.current;
    if (!el) return;
    atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight <= END_SLACK_PX;
    lastTop.current = el.scrollTop;
    readView();
  };

  // Every drawn line's height once laid out; a change redraws the window and, at the end of the
  // log, keeps it there.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let changed = false;
    for (const row of Array.from(el.querySelectorAll<HTMLElement>(':scope > [data-line]'))) {
      const id = row.dataset.line!;
      const h = row.offsetHeight;
      if (h > 0 && heights.current.get(id) !== h) {
        heights.current.set(id, h);
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
    else if (keepsToEnd() && el.scrollHeight - el.scrollTop - el.clientHeight > END_SLACK_PX) {
      toEnd();
      readView();
    }
  });

  return (
    <div className="chat-log" ref={box} onScroll={onScroll}>
      {w.before > 0 ? <div className="chat-spacer" style={{ height: w.before }} /> : null}
      {lines.slice(w.first, w.last).map((l) => (
        <div key={String(l.id)} data-line={String(l.id)} className={'chat-line ' + (l.from ?? '')}>
          {l.from === 'done' ? <span className="chat-done">✓ </span> : null}
          {l.text ?? ''}
        </div>
      ))}
      {w.after > 0 ? <div className="chat-spacer" style={{ height: w.after }} /> : null}
      {lines.length === 0 && !starting && !busy ? <div className="muted">Ready when you are.</div> : null}
      {busy ? (
        <div className="chat-thinking">
          {filler}
          <span className="dots">
            <span>.</span>
            <span>.</span>
            <span>.</span>
          </span>
        </div>
      ) : null}
      {!live ? <div className="muted">machine asleep — waking on the next instruction</div> : null}
    </div>
  );
}
