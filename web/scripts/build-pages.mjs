#!/usr/bin/env node
// Builds the pages into one folder (dist/ unless given): type-checks, makes the generated assets
// (fonts, sounds, theme images) beside a copy of public/, then bundles with that as the public
// folder, so the stylesheets' references to generated images resolve while bundling. Each build
// folder has pages of its own: two builds at once (the release build and the tests' build) never
// write into one folder.
import { execFileSync } from 'node:child_process';
import { cpSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(process.argv[2] ?? join(web, 'dist'));
const pub = `${out}.public`;

execFileSync(process.execPath, [join(web, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', web], { stdio: 'inherit' });
rmSync(pub, { recursive: true, force: true });
cpSync(join(web, 'public'), pub, { recursive: true });
execFileSync(process.execPath, [join(web, 'scripts', 'gen-assets.mjs'), pub], { stdio: 'inherit' });
await build({ root: web, configFile: join(web, 'vite.config.ts'), publicDir: pub, build: { outDir: out, emptyOutDir: true } });
