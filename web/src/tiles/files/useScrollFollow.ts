import { useEffect, useLayoutEffect, type DependencyList, type MutableRefObject, type RefObject } from 'react';
import { flushSync } from 'react-dom';

// Follows a scrolling container for a virtualised view: `read` gets the container at once, on
// every scroll and on the frame after a resize. Browsers send at most one scroll event per frame,
// so a scroll is read at once and what the view draws for the new position is drawn before that
// frame is painted.
export function useScrollFollow<T extends HTMLElement>(container: RefObject<T>, read: (el: T) => void, deps: DependencyList) {
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    let frame = 0;
    const run = () => {
      frame = 0;
      read(el);
    };
    const onScroll = () => flushSync(run);
    const onResize = () => {
      if (!frame) frame = requestAnimationFrame(run);
    };
    run();
    el.addEventListener('scroll', onScroll, { passive: true });
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onResize);
    ro?.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      ro?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
    // The caller names what `read` depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

// Puts the container at `top` each time a new position is asked (`asked` changes), before the
// frame is painted. Setting the position lays the page out, so it is set only when it moves;
// `position` holds the position last read or set.
export function useAskedScroll<T extends HTMLElement>(container: RefObject<T>, position: MutableRefObject<number>, top: number, asked: unknown) {
  useLayoutEffect(() => {
    const el = container.current;
    if (el && top !== position.current) {
      el.scrollTop = top;
      position.current = top;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asked]);
}
