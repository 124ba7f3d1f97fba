// Sounds: the interface sounds switch and volume, the takes of every slot, and generating new
// takes for the account.
import { useEffect, useReducer, useState } from 'react';
import { api, errorText } from '../api';
import { sounds } from '../sound';
import { MAX_PROMPT, extraWords, generationText, sfxEnabled, sfxVolume } from '../sound/settings';
import { SOUND_SLOTS } from '../sound/slots';
import { saveText } from '../sound/saveText';
import { ErrorLine, useAlive } from './common';

const RESTORE_LABEL = 'Restore the shipped sounds';
export { NOT_SAVED, REFUSED, saveText } from '../sound/saveText';

function preview(slot: string) {
  void sounds.play(slot, { force: true });
}

interface SlotRowProps {
  slot: (typeof SOUND_SLOTS)[number];
  disabled: boolean;
  onRegenerate(): void;
}

// Every choice here is stored at once and sent to the account by the sound engine a moment after
// the last change, however the dialog or the page ends (see SoundEngine.pushSettings).
function SlotRow({ slot, disabled, onRegenerate }: SlotRowProps) {
  const [take, setTake] = useState(() => sounds.chosenTake(slot.slot));
  const [words, setWords] = useState(() => extraWords(slot.slot));
  return (
    <div className="sound-slot" data-slot={slot.slot}>
      <div className="sound-slot-head">
        <b>{slot.label}</b> <span className="muted small">{slot.hint}</span>
      </div>
      <div className="sound-slot-row">
        <button disabled={disabled} onClick={onRegenerate}>
          Regenerate
        </button>
        <button className="ghost" aria-label={'Play ' + slot.label} onClick={() => preview(slot.slot)}>
          ▶
        </button>
        <input
          className="sound-detail"
          aria-label="Add detail to the generated sound"
          placeholder="e.g. more metallic, retro 8-bit, softer"
          maxLength={MAX_PROMPT}
          value={words}
          onChange={(e) => {
            setWords(e.target.value);
            sounds.setExtraWords(slot.slot, e.target.value);
          }}
          onBlur={() => void sounds.pushSettings()}
        />
      </div>
      <div className="muted small sound-prompt">{generationText(slot.slot, 0)}</div>
      <div className="sound-takes">
        {slot.takes.map((t) => (
          <button
            key={t}
            className={'seg-btn' + (t === take ? ' active' : '')}
            aria-pressed={t === take}
            onClick={() => {
              sounds.chooseTake(slot.slot, t);
              setTake(t);
              void sounds.pushSettings();
              preview(slot.slot);
            }}
          >
            {'Take ' + t.toUpperCase()}
          </button>
        ))}
      </div>
    </div>
  );
}

export function SoundsTab() {
  const alive = useAlive();
  const [enabled, setEnabled] = useState(() => sfxEnabled());
  const [volume, setVolume] = useState(() => sfxVolume());
  const [available, setAvailable] = useState<boolean | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const [generation, setGeneration] = useState(0);
  // A dialog closed by a click outside, or another tab chosen, takes the field away without its
  // losing focus first: what is not sent yet goes when the tab goes.
  useEffect(
    () => () => {
      if (sounds.hasUnsent()) void sounds.pushSettings();
    },
    [],
  );
  const [, saved] = useReducer((n: number) => n + 1, 0);
  useEffect(() => sounds.watchSaving(saved), []);

  useEffect(() => {
    api.sfxAvailable().then(
      (a: unknown) => alive.current && setAvailable(a === true),
      () => alive.current && setAvailable(false),
    );
  }, [alive]);

  const regenerate = async (slots: string[]) => {
    setRunning(true);
    setError('');
    try {
      await sounds.regenerate(slots, (done, total) => alive.current && setProgress({ done, total }));
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setRunning(false);
    }
  };

  const restore = async () => {
    setRunning(true);
    setError('');
    try {
      await sounds.restoreShipped();
      if (alive.current) setGeneration((g) => g + 1);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setRunning(false);
    }
  };

  const canGenerate = available === true && !running;
  return (
    <div className="set-tab sound-tab">
      <label className="set-check">
        <input
          type="checkbox"
          checked={enabled}
          onChange={(e) => {
            const on = e.target.checked;
            sounds.setEnabled(on);
            setEnabled(on);
            void sounds.pushSettings();
            if (on) preview('press');
          }}
        />
        Interface sounds
      </label>
      <p className="muted small">Button hover and press, a key tick while typing in a terminal, and the two session notifications.</p>
      <label className="set-field sound-volume">
        Volume
        <input
          type="range"
          min={0}
          max={1}
          step={0.05}
          value={volume}
          onChange={(e) => {
            const v = Number(e.target.value);
            sounds.setVolume(v);
            setVolume(v);
          }}
          onPointerUp={() => {
            void sounds.pushSettings();
            preview('press');
          }}
          onKeyUp={() => {
            void sounds.pushSettings();
            preview('press');
          }}
        />
        <span className="sound-percent">{Math.round(volume * 100)}%</span>
      </label>
      <h3 className="set-heading">Regenerate the options</h3>
      <p className="muted small">
        Makes a fresh set with ElevenLabs — five new takes per sound, 25 clips in all. Each one costs credits from the key in Settings →
        API keys, so it is a deliberate button, not something that runs on its own. Use the per-sound button below to redo just one.
      </p>
      <p className="muted small">
        Generated sounds and your choices are stored with your account, so they follow you to any device you sign in from. “{RESTORE_LABEL}”
        clears them everywhere, not just here.
      </p>
      {available === false ? (
        <p className="small sound-unavailable">No ElevenLabs key stored — add one in Settings → API keys to enable this.</p>
      ) : null}
      <div className="set-buttons">
        <button disabled={!canGenerate} onClick={() => void regenerate(SOUND_SLOTS.map((s) => s.slot))}>
          Regenerate all
        </button>
        <button disabled={running} onClick={() => void restore()}>
          {RESTORE_LABEL}
        </button>
      </div>
      {progress && running ? (
        <div className="sound-progress">
          <progress max={progress.total || 1} value={progress.done} />
          <span className="small">{progress.done + ' of ' + progress.total + ' generated'}</span>
        </div>
      ) : null}
      <ErrorLine text={error} />
      <ErrorLine text={saveText(sounds.saveError, sounds.saveRefused)} />
      <div className="sound-slots" key={generation}>
        {SOUND_SLOTS.map((s) => (
          <SlotRow
            key={s.slot}
            slot={s}
            disabled={!canGenerate}
            onRegenerate={() => void regenerate([s.slot])}
          />
        ))}
      </div>
    </div>
  );
}
