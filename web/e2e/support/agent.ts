// A stand-in for the agent's program: the bridge starts sessions only where the program answers
// on PATH. This one answers its version and otherwise ends at once, which leaves the session's
// shell at its prompt.
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** Puts the stand-in first on this worker's PATH while the file's tests run (call at the top of a
 *  spec file: the file's application, started for its first test, inherits the PATH). Made in a
 *  hook, not when the file is read: the runner also reads every file to list its tests. */
export function standInAgent(test: { beforeAll(fn: () => void): void; afterAll(fn: () => void): void }): void {
  let dir = '';
  let was: string | undefined;
  test.beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), 'qv-agent-'));
    writeFileSync(join(dir, 'claude'), '#!/bin/sh\nif [ "$1" = "--version" ]; then echo "1.0.0 (stand-in)"; fi\nexit 0\n');
    chmodSync(join(dir, 'claude'), 0o755);
    was = process.env.PATH;
    process.env.PATH = dir + ':' + (was ?? '');
  });
  test.afterAll(() => {
    process.env.PATH = was;
    rmSync(dir, { recursive: true, force: true });
  });
}
