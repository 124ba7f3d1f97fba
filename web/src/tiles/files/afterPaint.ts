// Runs `fn` once the page has drawn its next frame: for work whose result can wait a frame and
// that would otherwise hold up the drawing of what the person is waiting for.
export function afterPaint(fn: () => void) {
  requestAnimationFrame(() => setTimeout(fn, 0));
}
