#!/usr/bin/env bash
# Page tests: the pages' logic and components under Vitest and their types under tsc; the browser
# tests (Playwright in Debian's Chromium, through the application's loopback test bridge against
# the fake platform); then the real-window checks (WebKitWebDriver driving the built application
# under Xvfb). Failure traces and screenshots are kept under <build>/e2e.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$here/build}"
export QV_BUILD_DIR="$build"
cd "$here/web"

[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
if [[ ! -f src/api/commands.gen.ts ]]; then
  ninja -C "$build" qv_api_ts
fi

# A failing step does not stop the others: one run reports every failure.
failed=0
echo "== page logic and components (vitest)"
npx vitest run || failed=1
echo "== page types (tsc)"
npx tsc -p . || failed=1

echo "== browser tests (playwright: chromium through the test bridge, the real window through WebKitWebDriver)"
# Each test file starts its own application in a throw-away home and keyring (e2e/fixtures.ts);
# the real window needs a display, so without one everything runs under Xvfb.
run=(npx playwright test)
if [[ -z "${DISPLAY:-}" ]]; then
  run=(xvfb-run -a "${run[@]}")
fi
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 "${run[@]}" || failed=1
exit "$failed"
