// What a sound settings upload that did not reach the account says.
export const NOT_SAVED = (e: string) => 'Not saved to your account yet: ' + e + ' — trying again.';
export const REFUSED = (e: string) => 'Your account refused these sound settings: ' + e + ' — they stay on this machine until you change them.';
export const saveText = (e: string | null, refused: boolean) => (e === null ? '' : refused ? REFUSED(e) : NOT_SAVED(e));
