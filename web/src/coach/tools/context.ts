// What the coach page hands its tools: whose data they use, the request function to the coach
// server, the transport's voice, the page's storage, and a reload signal shared by the tools (a
// change of Riot account tells Insight and the Habit Tracker to read again).
import { createContext, useContext, useEffect, useState } from 'react';
import type { ServerAnswer } from './server';
import type { Voice, KeyStore } from './reminderEngine';

export type ToolRequest = (method: string, path: string, body?: unknown) => Promise<ServerAnswer>;

export interface ToolsEnv {
  identity: string | null;
  request: ToolRequest;
  voice: Voice;
  store: KeyStore;
  reloads: ReloadSignal;
  confirm: (question: string) => boolean;
}

export class ReloadSignal {
  private n = 0;
  private listeners = new Set<(n: number) => void>();
  fire() {
    this.n++;
    for (const f of this.listeners) f(this.n);
  }
  get count() {
    return this.n;
  }
  subscribe(f: (n: number) => void): () => void {
    this.listeners.add(f);
    return () => this.listeners.delete(f);
  }
}

export const ToolsContext = createContext<ToolsEnv | null>(null);

export function useTools(): ToolsEnv {
  const env = useContext(ToolsContext);
  if (!env) throw new Error('coach tools need their page context');
  return env;
}

// Re-renders on every reload the tools are told about; the number changes each time.
export function useReloads(): number {
  const { reloads } = useTools();
  const [n, setN] = useState(reloads.count);
  useEffect(() => reloads.subscribe(setN), [reloads]);
  return n;
}
