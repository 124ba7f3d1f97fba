import { createContext } from 'react';
import type { ShellTask } from './rules';

// The tasks shown: server tasks, then local download tasks.
export const TasksContext = createContext<ShellTask[]>([]);
