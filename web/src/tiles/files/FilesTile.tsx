// The files tile: a switch between the file systems and one FileManager bound to the chosen one.
import { useEffect, useState } from 'react';
import { readKey, writeKey } from '../../storage';
import type { TileBodyProps } from '../types';
import './files.css';
import { FileManager } from './FileManager';
import { PROVIDERS, type Mode } from './provider';

export function FilesTile(props: TileBodyProps) {
  const [mode, setMode] = useState<Mode>(() => {
    const stored = readKey('files-mode-v1');
    return PROVIDERS.some((p) => p.mode === stored) ? (stored as Mode) : PROVIDERS[0].mode;
  });
  const provider = PROVIDERS.find((p) => p.mode === mode) ?? PROVIDERS[0];
  const [folder, setFolder] = useState('');
  const { report } = props;
  useEffect(() => report({ status: folder }), [folder, report]);

  return (
    <div className="files-tile">
      <div className="files-switch" role="tablist" aria-label="Which filesystem">
        {PROVIDERS.map((p) => (
          <button
            key={p.mode}
            role="tab"
            aria-selected={p.mode === mode}
            title={p.hint}
            onClick={() => {
              if (p.mode === mode) return;
              writeKey('files-mode-v1', p.mode);
              setMode(p.mode);
            }}
          >
            {p.label}
          </button>
        ))}
      </div>
      <FileManager key={mode} provider={provider} onFolder={setFolder} />
    </div>
  );
}
