// The page's one sound engine, over the service client.
import { api } from '../api';
import { SoundEngine, type PlayOptions } from './engine';

export const sounds = new SoundEngine(api);

export function play(slot: string, options?: PlayOptions): Promise<boolean> {
  return sounds.play(slot, options);
}

export function installButtonSounds(): () => void {
  return sounds.installButtonSounds();
}

export function playVoicePrompt(name: string): Promise<boolean> {
  return sounds.playVoicePrompt(name);
}

export { SOUND_SLOTS } from './slots';
