// The page's side of the window layer. Every app window (and the loopback test bridge) installs
// one object in the page's global scope before any script runs:
//
//   window.__QV__ = {
//     invoke(cmd, args)     -> Promise: the command's JSON result, or rejects with its error text
//     listen(event, cb)     -> Promise of an unsubscribe function; cb receives {event, payload}
//     emit(event, payload)  -> sends to every app window (pages only; the back end ignores it)
//     label                 -> this window's label: "main", "float-<kind>[-<target>]", "screen-<n>"
//     fileAddress(path)     -> the address of a local file for frames, players and pictures
//   }
//
// Framework commands ("plugin:<group>|<command>") go through the same invoke.

export interface EventMessage<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface PageBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (e: EventMessage) => void): Promise<Unlisten> | Unlisten;
  emit(event: string, payload?: unknown): Promise<unknown> | unknown;
  label: string;
  // The address at which the page loads a local file (absolute path); absent or null where the
  // window offers none.
  fileAddress?: ((path: string) => string) | null;
}

declare global {
  interface Window {
    __QV__?: PageBridge;
    __float?: unknown;
    __screen?: unknown;
  }
}

export const APP_SCHEME = 'quorvane:';

export function bridge(): PageBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QV__;
}

// The page counts as running inside the application when the bridge is present, or when it was
// loaded from the application's own scheme.
export function isDesktop(): boolean {
  if (bridge()) return true;
  try {
    return typeof location !== 'undefined' && location.protocol === APP_SCHEME;
  } catch {
    return false;
  }
}

export function windowLabel(): string {
  return bridge()?.label ?? 'main';
}

// Invoke a command or framework command. Rejections carry the back end's text unchanged.
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject('the page bridge of the launcher is missing');
  try {
    return Promise.resolve(b.invoke(cmd, args));
  } catch (e) {
    return Promise.reject(e);
  }
}
