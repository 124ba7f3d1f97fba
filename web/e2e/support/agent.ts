// A stand-in for the agent's program: the bridge starts sessions only where the program answers
// on PATH. This one answers its version and otherwise ends at once, which leaves the session's
// shell at its prompt.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** Puts the stand-in first on this worker's PATH until the file's tests end (call at the top of a
 *  spec file, before its application starts: the application inherits the PATH). */
export function standInAgent(test: { afterAll(fn: () => void): void }): void {
  const dir = mkdtempSync(join(tmpdir(), 'qv-agent-'));
  writeFileSync(join(dir, 'claude'), '#!/bin/sh\nif [ "$1" = "--version" ]; then echo "1.0.0 (stand-in)"; fi\nexit 0\n');
  chmodSync(join(dir, 'claude'), 0o755);
  const was = process.env.PATH;
  process.env.PATH = dir + ':' + (was ?? '');
  test.afterAll(() => {
    process.env.PATH = was;
    rmSync(dir, { recursive: true, force: true });
  });
}
