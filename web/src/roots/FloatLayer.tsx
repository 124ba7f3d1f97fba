import { useEffect, useState } from 'react';
import type { FloatKind } from './select';
import { applyStoredTheme } from '../theme/themes';

// A float layer over another window (chat drawer or heads-up display).
export function FloatLayer({ kind }: { kind: FloatKind }) {
  useState(() => applyStoredTheme());
  useEffect(() => {
    const cls = ['float-window', `float-${kind}`];
    document.documentElement.classList.add(...cls);
    document.body.classList.add(...cls);
    return () => {
      document.documentElement.classList.remove(...cls);
      document.body.classList.remove(...cls);
    };
  }, [kind]);
  return <div className={`float-layer float-layer-${kind}`} data-root="float" data-float={kind} />;
}
