#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests, the same tests again
# under AddressSanitizer + UndefinedBehaviorSanitizer, the page tests and the browser tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
"$here/scripts/install-deps.sh"

echo "== build"
QV_BUILD_DIR="$here/build" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== C++ tests"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

echo "== C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer"
QV_BUILD_DIR="$here/build-asan" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BENCH=OFF -DQV_WEB=OFF
(cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs")

echo "== fuzz targets, briefly over their committed corpora"
QV_FUZZ_DIR="$here/build-fuzz" "$here/scripts/fuzz.sh" 20

if [[ -x "$here/scripts/test-web.sh" ]]; then
  echo "== page and browser tests"
  "$here/scripts/test-web.sh"
fi
