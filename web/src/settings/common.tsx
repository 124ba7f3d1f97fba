// Small pieces the settings views share.
import { useEffect, useRef } from 'react';

// False once the view is gone: answers and events that arrive later are ignored.
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function ErrorLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div className="error small set-error" role="alert">
      {text}
    </div>
  );
}
