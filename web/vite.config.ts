import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The build record compiled into the page: the application's version, the source commit, whether
// the tree had uncommitted changes, and when the pages were built.
function buildRecord() {
  const git = (...args: string[]) => {
    try {
      return execFileSync('git', args, { cwd: __dirname, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
    } catch {
      return '';
    }
  };
  const commit = git('rev-parse', '--short=10', 'HEAD') || 'unknown';
  const dirty = commit !== 'unknown' && git('status', '--porcelain', '--untracked-files=no') !== '';
  return {
    version: '0.4.290',
    commit,
    dirty,
    builtAt: process.env.SOURCE_DATE_EPOCH
      ? new Date(Number(process.env.SOURCE_DATE_EPOCH) * 1000).toISOString()
      : new Date().toISOString(),
  };
}

// The coach page's own build record, beside its page; the tile shows the page only when this says
// it is really there.
function coachBuildRecord(): Plugin {
  return {
    name: 'coach-build-record',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'klyme/build.json',
        source: JSON.stringify({ product: 'klyme-coach', version: '0.11.0', commit: buildRecord().commit }) + '\n',
      });
    },
  };
}

// React's automatic JSX runtime through esbuild; no framework plugin is needed. Two pages: the
// application and the coach page shown inside coach tiles.
export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [coachBuildRecord()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'react' },
  define: mode === 'test' ? {} : { __QV_BUILD__: JSON.stringify(buildRecord()) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      input: { index: resolve(__dirname, 'index.html'), klyme: resolve(__dirname, 'klyme/index.html') },
    },
  },
  test: {
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    environment: 'node',
    setupFiles: ['tests/setup.ts'],
    // Timeouts only catch hangs: on a loaded machine the heavier cases (sound synthesis, hostile
    // Markdown) take several times vitest's default five seconds.
    testTimeout: 60_000,
  },
}));
