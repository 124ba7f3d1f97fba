// The Progress view's reading of a session: how far it has got, told only from what the session
// itself reported (its checklist, its hooks' state, its outcome).
import type { PulseEntry } from './tiles';

export const STUCK_MS = 900000;
export const MAX_PLAN = 12;
export const MILESTONES = ['started', 'working', 'building', 'reported'] as const;

export interface SessionRow {
  key: string;
  who: string;
  blurb: string;
  where: string;
  local: boolean;
  orchestrator: boolean;
  outcome?: string;
  startedAt?: number | string;
  vitals?: PulseEntry;
  busy?: boolean;
  live?: boolean;
}

export type HealthName = 'working' | 'waiting' | 'stuck' | 'done';

export interface PlanItem {
  text: string;
  done: boolean;
}

export interface Health {
  health: HealthName;
  fraction: number | null;
  label: string;
  explanation: string;
  plan: PlanItem[];
  ownPlan: boolean;
}

function trimmed(v: unknown): string {
  return typeof v === 'string' ? v.trim() : '';
}

export function milestoneLevel(row: SessionRow): number {
  if (trimmed(row.outcome)) return 4;
  const state = row.vitals?.state;
  if (!state) return 0;
  if (state === 'working' && /build/i.test(row.vitals?.detail ?? '')) return 3;
  if (state === 'working' || state === 'waiting') return 2;
  return 1;
}

function startMs(v: number | string | undefined): number | null {
  if (v === undefined || v === null || v === '') return null;
  const n = typeof v === 'number' ? v : Date.parse(v);
  return Number.isFinite(n) ? n : null;
}

export function ageText(startedAt: number | string | undefined, now: number): string {
  const start = startMs(startedAt);
  if (start === null) return '';
  const min = Math.round((now - start) / 60000);
  if (min < 1) return 'just started';
  if (min < 60) return min + 'm';
  return `${Math.floor(min / 60)}h ${min % 60}m`;
}

export function healthOf(row: SessionRow, now: number): Health {
  const v = row.vitals ?? {};
  const level = milestoneLevel(row);
  const own = Array.isArray(v.checklist) && v.checklist.length > 0;
  const plan: PlanItem[] = own
    ? v.checklist!.slice(0, MAX_PLAN).map((c) => ({ text: String(c?.text ?? ''), done: !!c?.done }))
    : MILESTONES.map((m, i) => ({ text: m, done: i < level }));
  const done = plan.filter((p) => p.done).length;
  const total = plan.length;
  const age = ageText(row.startedAt, now);
  const ownNote =
    'This agent declared its own steps for this task and ticks them off as it finishes them. ' + done + ' of ' + total +
    ' are done. Each tick is a report from the session itself, not an inference — but the steps are not equal in size, so this is its place in its own plan rather than a percentage of the work.';
  const fraction = own ? (done > 0 ? done / total : null) : level / 4;
  const base = { plan, ownPlan: own };
  const outcome = trimmed(row.outcome);

  if (outcome) {
    const stopped = /^stopped\b/i.test(outcome);
    return {
      ...base,
      health: stopped ? 'stuck' : 'done',
      fraction: 1,
      label: outcome,
      explanation:
        (stopped
          ? 'This session reported that it stopped rather than finishing. The line is its own.'
          : 'This session reported that its work is done. The line is its own — nothing here summarised it.') +
        (own ? ' Its declared steps stand as it left them: ' + done + ' of ' + total + ' ticked.' : ''),
    };
  }
  if (v.husk) {
    return {
      ...base,
      health: 'stuck',
      fraction: null,
      label: 'no agent in this pane — it exited and left a shell',
      explanation: "tmux says the pane's foreground process is a plain shell. Claude has exited; what is left is a husk, and it will be reaped.",
    };
  }
  const idle = typeof v.idleMs === 'number' ? v.idleMs : null;
  const stateAt = typeof v.stateAt === 'number' ? v.stateAt : null;
  if (idle !== null && idle > STUCK_MS && (stateAt === null || now - stateAt > STUCK_MS)) {
    const minutes = Math.round(idle / 60000);
    return {
      ...base,
      health: 'stuck',
      fraction: null,
      label: 'nothing for ' + minutes + 'm — it may be stuck',
      explanation:
        'Nothing has been drawn in this pane for ' + minutes +
        ' minutes and its hooks have been silent just as long. It may still be inside one very long tool call — this is a suspicion, not a verdict.',
    };
  }
  if (v.state === 'waiting') {
    return {
      ...base,
      health: 'waiting',
      fraction,
      label: trimmed(v.detail) || 'waiting for an answer',
      explanation:
        'Its own hooks say it is waiting on input — a question or a permission prompt. Open the grid to answer it.' +
        (own ? ' ' + ownNote : ''),
    };
  }
  if ((own && done === 0) || (!own && level === 0)) {
    return {
      ...base,
      health: 'working',
      fraction: null,
      label: age ? 'running · ' + age : 'running',
      explanation: own
        ? 'This agent has declared its ' + total + ' steps for this task but has not ticked one off yet. The bar moves to say it is running; the list below is its own plan, waiting to be marked.'
        : 'This session is alive and has not reported a milestone yet, so there is nothing to estimate from. The bar moves to say it is running, and the checklist stands empty — neither claims anything else.',
    };
  }
  const building = level === 3;
  const word = building ? trimmed(v.detail) || 'building' : v.state === 'working' ? 'working' : 'idle';
  const announced = MILESTONES.slice(0, Math.max(1, level));
  return {
    ...base,
    health: 'working',
    fraction,
    label: word + (age ? ' · ' + age : ''),
    explanation: own
      ? ownNote
      : 'An ESTIMATE from milestones this session actually announced (' + announced.join(' → ') +
        '), not a completion figure — no agent reports one. It is at "' + announced[announced.length - 1] + '".',
  };
}
