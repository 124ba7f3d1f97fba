// The framework's window module: only what the pages use of it.
import { invoke } from '../ipc';

export function setFullscreen(on: boolean): Promise<unknown> {
  return invoke('plugin:window|set_fullscreen', { value: on });
}

export function isFullscreen(): Promise<boolean> {
  return invoke('plugin:window|is_fullscreen').then(Boolean);
}
