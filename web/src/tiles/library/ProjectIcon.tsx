// A project's icon from the platform, or its first two letters when there is none to show.
import { useEffect, useState } from 'react';
import { iconLetters, iconUrlFor } from './rules';

export function ProjectIcon({ iconBase, project, name, stamp }: { iconBase: string | null; project: string; name: string; stamp: number }) {
  const [failed, setFailed] = useState(false);
  // A new stamp or project tries the picture again.
  useEffect(() => setFailed(false), [stamp, project]);
  const src = failed ? null : iconUrlFor(iconBase, project, stamp);
  return src ? (
    <img className="lib-icon" src={src} alt="" onError={() => setFailed(true)} />
  ) : (
    <span className="lib-icon lib-icon-text">{iconLetters(name)}</span>
  );
}
