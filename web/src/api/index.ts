import { invoke } from '../ipc';
import { callCommand, createApiClient, type ApiClient } from './client';

export { AUTH_LOST_EVENT, isAuthLost, isRefusal, errorText } from './auth';
export type { ApiClient } from './client';

export const api: ApiClient = createApiClient((cmd, args) => invoke(cmd, args));

// Desktop notification; not part of the client, and a failure is swallowed.
export function notify(title: string, body: string): Promise<void> {
  return callCommand((cmd, args) => invoke(cmd, args), 'notify', { title, body }).then(
    () => undefined,
    () => undefined,
  );
}
