// OneTrack: one task to stay on today, and a chime on the person's own interval.
import { useEffect, useRef, useState } from 'react';
import { localDate } from '../system/rules';
import {
  BANNER_MS, check, CHECK_MS, everyText, footer, loadOneTrack, parseInterval, playChime, setEvery, setTask, statusLine, storeOneTrack,
  TASK_MAX, type OneTrack,
} from './rules';
import './onetrack.css';

export interface OneTrackTileProps {
  slot: string;
  onStatus(text: string): void;
}

const PRESETS: [string, number][] = [['5m', 300], ['15m', 900], ['30m', 1800], ['60m', 3600]];

// The page's audio context, made on the first pointer or key press so the chime may sound.
let audio: AudioContext | null = null;
function unlockAudio() {
  if (audio || typeof AudioContext === 'undefined') return;
  try {
    audio = new AudioContext();
  } catch {
    audio = null;
  }
}
if (typeof window !== 'undefined') {
  window.addEventListener('pointerdown', unlockAudio, { capture: true });
  window.addEventListener('keydown', unlockAudio, { capture: true });
}

function chime() {
  if (!audio) return;
  void audio.resume().catch(() => {});
  try {
    playChime(audio);
  } catch {
    /* no sound this time */
  }
}

export function OneTrackTile({ onStatus }: OneTrackTileProps) {
  const [s, setS] = useState<OneTrack>(() => loadOneTrack(localDate(new Date())));
  const ref = useRef(s);
  const [draft, setDraft] = useState(s.task);
  const [every, setEveryText] = useState(() => everyText(s.everySec));
  const [bad, setBad] = useState(false);
  const [bannerUntil, setBannerUntil] = useState(0);
  const [now, setNow] = useState(() => Date.now());

  const save = (next: OneTrack) => {
    ref.current = next;
    storeOneTrack(next);
    setS(next);
  };

  useEffect(() => {
    const t = setInterval(() => {
      const at = Date.now();
      setNow(at);
      const r = check(ref.current, at, localDate(new Date(at)));
      if (r.state !== ref.current) save(r.state);
      if (r.fired) {
        setBannerUntil(at + BANNER_MS);
        chime();
      }
    }, CHECK_MS);
    return () => clearInterval(t);
  }, []);

  const banner = bannerUntil > now;
  useEffect(() => {
    onStatus(statusLine(s, banner, now));
  }, [s, banner, Math.floor(now / 1000)]);

  const applyEvery = (text: string) => {
    const sec = parseInterval(text);
    if (sec === null) {
      setBad(true);
      return false;
    }
    setBad(false);
    save(setEvery(ref.current, sec, Date.now()));
    setEveryText(everyText(sec));
    return true;
  };

  const sub = s.silenced ? 'Reminders silenced — your task and interval are kept' : s.task.trim() ? 'Every ' + everyText(s.everySec) : 'One thing, today';

  return (
    <div className="ot-tile">
      <div className="ot-sub muted small">{sub}</div>
      {banner ? (
        <div className="ot-banner" role="alert">
          <span>Still on track?</span>
          <button
            onClick={() => {
              setBannerUntil(0);
              save({ ...ref.current, nextAt: Date.now() + ref.current.everySec * 1000 });
            }}
          >
            I'm on it
          </button>
        </div>
      ) : null}
      <form
        className="ot-task"
        onSubmit={(e) => {
          e.preventDefault();
          save(setTask(ref.current, draft, Date.now()));
        }}
      >
        <label htmlFor="ot-task-input">What are you staying on track for today?</label>
        <div className="ot-row">
          <input id="ot-task-input" value={draft} maxLength={TASK_MAX} placeholder="Finish the release notes" onChange={(e) => setDraft(e.target.value)} />
          <button type="submit">Set it</button>
        </div>
      </form>
      <div className="ot-every">
        <label htmlFor="ot-every-input">Remind me every</label>
        <div className="ot-row">
          <input
            id="ot-every-input"
            className={bad ? 'bad' : ''}
            value={every}
            onChange={(e) => {
              setEveryText(e.target.value);
              setBad(parseInterval(e.target.value) === null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') applyEvery(every);
            }}
            onBlur={() => {
              if (!applyEvery(every)) {
                setBad(false);
                setEveryText(everyText(ref.current.everySec));
              }
            }}
          />
          {PRESETS.map(([label, sec]) => (
            <button key={label} className={'ghost small' + (s.everySec === sec ? ' on' : '')} onClick={() => applyEvery(label)}>
              {label}
            </button>
          ))}
        </div>
        <div className="muted small">a plain number is minutes — or “30s”, “2h”</div>
      </div>
      <div className="ot-row">
        {s.silenced ? (
          <button onClick={() => save({ ...ref.current, silenced: false, nextAt: ref.current.task.trim() ? Date.now() + ref.current.everySec * 1000 : 0 })}>
            🔔 Resume reminders
          </button>
        ) : (
          <button className="ghost" onClick={() => save({ ...ref.current, silenced: true })}>
            🔕 Silence temporarily
          </button>
        )}
      </div>
      <div className="ot-status">{statusLine(s, banner, now)}</div>
      <div className="ot-footer muted small">{footer(s.fired)}</div>
    </div>
  );
}
