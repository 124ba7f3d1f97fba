// The two dialogs the frame opens. Their bodies belong to the project and settings pages; until
// those stand, each shows its frame and title.
import type { Switches } from './rules';
import { PlainDialog } from './PlainDialog';

export function NewProjectDialog({ onClose }: { onClose: () => void; onCreated: () => void }) {
  return <PlainDialog title="New project" onClose={onClose} />;
}

export interface SettingsDialogProps {
  switches: Switches;
  onSwitch: (which: keyof Switches, on: boolean) => void;
  onClose: () => void;
}

export function SettingsDialog({ onClose }: SettingsDialogProps) {
  return <PlainDialog title="Settings" onClose={onClose} />;
}
