// Preparation: the pre-game checklist's texts.
export interface PrepItem {
  id: string;
  label: string;
  checked: boolean;
}

export function verdict(items: PrepItem[]): string {
  if (!items.length) return 'Nothing on the list. Add the first thing you want to be true before you play.';
  const left = items.filter((i) => !i.checked).length;
  return left === 0 ? 'Ready. Go and play.' : `${left} to go before you are ready.`;
}

export function progress(items: PrepItem[]): string {
  return `${items.filter((i) => i.checked).length} / ${items.length}`;
}

export const NO_IDENTITY_TEXT = 'Sign in and your checklist appears here.';
export const DUPLICATE_TEXT = 'That item is already on the list.';
export const removeQuestion = (label: string) => `Remove “${label}” from the checklist?`;
export const UNTICK_ALL_QUESTION = 'Untick everything on the checklist?';
