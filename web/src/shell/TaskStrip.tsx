import { taskFraction, taskMark, type ShellTask } from './rules';

// The rows of the task popover.
export function TaskStrip({ tasks, failed = null }: { tasks: ShellTask[]; failed?: string | null }) {
  const failure = failed ? (
    <div className="muted small" role="alert">
      {'The running tasks could not be read: ' + failed + ' Asking again shortly.'}
    </div>
  ) : null;
  if (failure && !tasks.length) return failure;
  if (!tasks.length) return <div className="muted small">Nothing running. Icon generations, builds, and downloads show up here.</div>;
  return (
    <div className="task-list">
      {failure}
      {tasks.map((t) => (
        <div key={t.id} className={`task-row ${t.state}`}>
          <span className="task-mark">{taskMark(t.state)}</span>
          <span className="task-project">{t.project}</span>
          <span className="task-label">{t.label}</span>
          <div className="task-meter">
            <div className="task-fill" style={{ width: `${Math.round(taskFraction(t) * 100)}%` }} />
          </div>
          {t.detail ? <div className="task-detail muted small">{t.detail}</div> : null}
        </div>
      ))}
    </div>
  );
}
