// Where a pop-up menu goes: at the pointer when it fits in the window, else flipped to the
// pointer's other side, else moved just inside the window's edge; a menu taller than the window
// keeps a margin at both ends and scrolls.
export const MENU_MARGIN = 8;

export interface MenuPlace {
  left: number;
  top: number;
  // The height the menu is held to (it scrolls inside), or null when it fits whole.
  maxHeight: number | null;
}

// The start of a span of `size` along one side of the window, for a pointer at `at`: after the
// pointer, else before it, else as far in as it goes.
function along(at: number, size: number, room: number, margin: number): number {
  const last = room - margin - size;
  if (at <= last) return Math.max(margin, at);
  if (at - size >= margin) return Math.min(at - size, last);
  return Math.max(margin, last);
}

export function fitMenu(x: number, y: number, width: number, height: number, viewW: number, viewH: number, margin = MENU_MARGIN): MenuPlace {
  const left = along(x, width, viewW, margin);
  const tall = height > viewH - 2 * margin;
  if (tall) return { left, top: margin, maxHeight: Math.max(0, viewH - 2 * margin) };
  return { left, top: along(y, height, viewH, margin), maxHeight: null };
}
