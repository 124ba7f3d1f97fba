#!/usr/bin/env bash
# Page tests: the pages' logic under Vitest and their types under tsc, then the browser tests in
# Chromium through the application's loopback test bridge against the fake platform.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$here/build}"
cd "$here/web"

[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
if [[ ! -f src/api/commands.gen.ts ]]; then
  ninja -C "$build" qv_api_ts
fi

echo "== page logic (vitest)"
npx vitest run
echo "== page types (tsc)"
npx tsc -p .

echo "== browser end-to-end (chromium through the test bridge)"
run=(node "$here/web/e2e/run.mjs" "$build")
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null 2>&1; then
  run=(xvfb-run -a "${run[@]}")
fi
"$here/scripts/isolated.sh" "${run[@]}"
