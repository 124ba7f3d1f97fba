// Entries of the canvas menu. The same entries, without their actions, travel to the floating
// chat window.
export type MenuEntry =
  | { kind: 'heading'; key: string; label: string }
  | { kind: 'sep'; key: string }
  | { kind: 'item'; key: string; label: string; hint?: string; checked?: boolean; run: () => void };

export function hasItems(entries: MenuEntry[]): boolean {
  return entries.some((e) => e.kind === 'item');
}
