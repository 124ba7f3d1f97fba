// The two dialogs the frame opens; their bodies belong to the project and settings pages.
export { NewProjectDialog } from '../tiles/library/NewProjectDialog';
export { SettingsDialog, type SettingsDialogProps } from '../settings/SettingsDialog';
