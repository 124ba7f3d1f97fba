// The application's settings, opened from the canvas menu. Every tab reads its data afresh when
// it is opened; the dialog itself keeps only the open tab, the auto-update value and the error.
import { useEffect, useState } from 'react';
import { api, errorText } from '../api';
import type { Switches } from '../shell/rules';
import { ApiKeysTab } from './ApiKeysTab';
import { BackupTab } from './BackupTab';
import { ErrorLine, useAlive } from './common';
import { GeneralTab } from './GeneralTab';
import { ModelsTab } from './ModelsTab';
import { SoundsTab } from './SoundsTab';
import { SpotifyTab } from './SpotifyTab';
import { ThemesTab } from './ThemesTab';
import { TABS, visibleTabs, type TabId } from './rules';
import { Modal } from '../ui/Modal';
import './settings.css';

export interface SettingsDialogProps {
  switches: Switches;
  onSwitch(which: keyof Switches, on: boolean): void;
  onClose(): void;
}

export function SettingsDialog({ switches, onSwitch, onClose }: SettingsDialogProps) {
  const alive = useAlive();
  const [tab, setTab] = useState<TabId>('general');
  const [admin, setAdmin] = useState(false);
  const [autoUpdate, setAutoUpdate] = useState<boolean | null>(null);
  const [error, setError] = useState('');

  useEffect(() => {
    api.me().then(
      (me: unknown) => alive.current && setAdmin((me as { platformAdmin?: unknown } | null)?.platformAdmin === true),
      () => alive.current && setAdmin(false),
    );
    api.getSettings().then(
      (s: unknown) => alive.current && setAutoUpdate(!!(s as { auto_update?: unknown } | null)?.auto_update),
      (e: unknown) => alive.current && setError(errorText(e)),
    );
  }, [alive]);

  // The Backup tab goes away if the profile says the person is no administrator after all.
  const tabs = visibleTabs(admin);
  const shown = tabs.includes(tab) ? tab : 'general';

  const changeAutoUpdate = (on: boolean) => {
    const before = autoUpdate;
    setAutoUpdate(on);
    setError('');
    api.setAutoUpdate(on).catch((e: unknown) => {
      if (!alive.current) return;
      setAutoUpdate(before);
      setError(errorText(e));
    });
  };

  return (
    <Modal label="Settings" className="set-dialog" onClose={onClose}>
        <div className="modal-head">
          <h2>Settings</h2>
          <button className="ghost" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <nav className="set-tabs" role="tablist">
          {TABS.filter((t) => tabs.includes(t.id)).map((t) => (
            <button
              key={t.id}
              role="tab"
              aria-selected={t.id === shown}
              className={'tab-btn' + (t.id === shown ? ' active' : '')}
              onClick={() => {
                setError('');
                setTab(t.id);
              }}
            >
              {t.label}
            </button>
          ))}
        </nav>
        <div className="set-body" role="tabpanel">
          {shown === 'general' ? (
            <GeneralTab autoUpdate={autoUpdate} onAutoUpdate={changeAutoUpdate} switches={switches} onSwitch={onSwitch} />
          ) : null}
          {shown === 'models' ? <ModelsTab /> : null}
          {shown === 'themes' ? <ThemesTab /> : null}
          {shown === 'sounds' ? <SoundsTab /> : null}
          {shown === 'keys' ? <ApiKeysTab /> : null}
          {shown === 'spotify' ? <SpotifyTab /> : null}
          {shown === 'backup' ? <BackupTab /> : null}
          <ErrorLine text={error} />
        </div>
    </Modal>
  );
}
