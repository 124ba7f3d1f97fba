// Framework events: back-end pushes and page-to-page messages, delivered to every app window.
import { bridge, type EventMessage, type Unlisten } from '../ipc';

export async function listen<T = unknown>(name: string, handler: (e: EventMessage<T>) => void): Promise<Unlisten> {
  const b = bridge();
  if (!b) throw new Error('the page bridge of the launcher is missing');
  const off = await b.listen(name, handler as (e: EventMessage) => void);
  return typeof off === 'function' ? off : () => {};
}

export async function emit(name: string, payload?: unknown): Promise<void> {
  await bridge()?.emit(name, payload);
}
