// The page's one sound engine, over the service client.
import { onAccountStart, owe } from '../account';
import { api } from '../api';
import { SoundEngine, type PlayOptions } from './engine';

export const sounds = new SoundEngine(api);
// A sign-out first sends the choices made here to the account that made them.
owe(() => sounds.settle());
// A sign-in in a page loaded signed out: the account's sound settings are read then.
onAccountStart(() => void sounds.startAccount());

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
