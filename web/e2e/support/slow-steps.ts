// A reporter for the failures of a busy machine: when a test fails or runs out of time, it prints
// the test's slowest steps (actions, expectations, fixtures) with their durations, so a run's log
// tells a step that hung from a test that was merely slow everywhere.
import { basename } from 'node:path';
import type { FullResult, Reporter, TestCase, TestResult, TestStep } from '@playwright/test/reporter';

const SHOWN = 12;

type Step = { title: string; ms: number; depth: number; error: boolean; poll: boolean };

function walk(steps: TestStep[], out: Step[], depth = 0) {
  for (const s of steps) {
    // An action's title names only the action; where it stands names what it acted on.
    const at = s.location ? ` at ${basename(s.location.file)}:${s.location.line}` : '';
    out.push({ title: s.title + at, ms: s.duration, depth, error: !!s.error, poll: s.category === 'expect' });
    walk(s.steps, out, depth + 1);
  }
}

export default class SlowSteps implements Reporter {
  private lines: string[] = [];

  onTestEnd(test: TestCase, result: TestResult) {
    if (result.status === 'passed' || result.status === 'skipped') return;
    const steps: Step[] = [];
    walk(result.steps, steps);
    // Fixtures and hooks wrap the actions they run; the actions themselves are what waited, and
    // so did an expectation that polls (its tries are its steps).
    const leaves = steps.filter((s, i) => s.poll || !(steps[i + 1] && steps[i + 1].depth > s.depth));
    const slowest = [...leaves].sort((a, b) => b.ms - a.ms).slice(0, SHOWN);
    this.lines.push(`  slowest steps of "${test.titlePath().slice(2).join(' › ')}" (${result.status}, ` +
      `${(result.duration / 1000).toFixed(1)} s, ${leaves.length} steps):`);
    for (const s of slowest) {
      const ms = s.ms < 0 ? 'unfinished' : `${(s.ms / 1000).toFixed(2)} s`;
      this.lines.push(`    ${ms.padStart(10)}  ${s.title.slice(0, 110)}${s.error ? '  (failed)' : ''}`);
    }
  }

  onEnd(_: FullResult) {
    if (this.lines.length) console.log(this.lines.join('\n'));
  }

  printsToStdio() {
    return true;
  }
}
