import { createContext } from 'react';
import type { ShellTask } from './rules';

// The tasks shown: server tasks, then local download tasks.
export const TasksContext = createContext<ShellTask[]>([]);

// Why the platform's tasks could not be read at the last ask, or null once they were: the strip
// never shows "Nothing running" for a list it does not have.
export const TasksFailureContext = createContext<string | null>(null);
