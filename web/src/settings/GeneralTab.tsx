// General: automatic updates and the three session notifications.
import type { Switches } from '../shell/rules';

export interface GeneralTabProps {
  autoUpdate: boolean | null; // null until get_settings has answered
  onAutoUpdate(on: boolean): void;
  switches: Switches;
  onSwitch(which: keyof Switches, on: boolean): void;
}

const NOTIFICATIONS: readonly { key: keyof Switches; label: string; hint: string }[] = [
  { key: 'done', label: 'Session finished (green)', hint: 'Show a desktop notification when a session finishes its turn and nothing is pending.' },
  {
    key: 'waiting',
    label: 'Waiting for a response (red)',
    hint: 'Show a desktop notification when a session is blocked on you — a question or a permission prompt.',
  },
  { key: 'build', label: 'Build started', hint: 'Show a desktop notification when a build begins in any session.' },
];

export function GeneralTab({ autoUpdate, onAutoUpdate, switches, onSwitch }: GeneralTabProps) {
  return (
    <div className="set-tab set-general">
      <label className="set-check">
        <input
          type="checkbox"
          disabled={autoUpdate === null}
          checked={!!autoUpdate}
          onChange={(e) => onAutoUpdate(e.target.checked)}
        />
        Auto-update apps and the launcher
      </label>
      <p className="muted small">
        New releases install themselves: installed apps update as soon as an update is seen (a running app follows the auto-restart
        toggle), and a new launcher build stages, then swaps itself in after a short countdown — restarting the launcher only, never
        your computer.
      </p>
      <h3 className="set-heading">Notifications</h3>
      {NOTIFICATIONS.map((n) => (
        <div key={n.key} className="set-row">
          <label className="set-check">
            <input type="checkbox" checked={switches[n.key]} onChange={(e) => onSwitch(n.key, e.target.checked)} />
            {n.label}
          </label>
          <p className="muted small">{n.hint}</p>
        </div>
      ))}
    </div>
  );
}
