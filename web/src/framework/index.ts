// Page functions over the framework. The event and window modules are loaded on demand, so
// windows that never use them do not pay for them at start.
import { invoke, type EventMessage, type Unlisten } from '../ipc';

// Subscribe to an event; resolves to the function that ends the subscription.
export async function listen<T = unknown>(name: string, handler: (e: EventMessage<T>) => void): Promise<Unlisten> {
  const m = await import('./event');
  return m.listen<T>(name, handler);
}

// Send an event to every window; a failure is ignored.
export async function emit(name: string, payload?: unknown): Promise<void> {
  try {
    const m = await import('./event');
    await m.emit(name, payload);
  } catch {
    /* nobody to tell */
  }
}

export async function setFullscreen(on: boolean): Promise<unknown> {
  const m = await import('./window');
  return m.setFullscreen(on);
}

// Reveal one path or several in the system file browser.
export function revealItemInDir(paths: string | string[]): Promise<unknown> {
  return invoke('plugin:opener|reveal_item_in_dir', { paths });
}

// Directory names of the path plugin that the pages use.
export const BaseDirectory = { Temp: 'temp' } as const;

export function resolveDirectory(directory: string): Promise<string> {
  return invoke('plugin:path|resolve_directory', { directory }).then(String);
}

// Subscribe for the life of a view: when the view has gone by the time the subscription
// completes, it is ended at once. Returns the cleanup for an effect.
export function subscribe<T>(name: string, handler: (e: EventMessage<T>) => void): () => void {
  let alive = true;
  let off: Unlisten | null = null;
  listen<T>(name, (e) => {
    if (alive) handler(e);
  })
    .then((u) => {
      if (alive) off = u;
      else u();
    })
    .catch(() => {});
  return () => {
    alive = false;
    if (off) off();
  };
}
