#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests, the same tests again
# under AddressSanitizer + UndefinedBehaviorSanitizer with leak detection, the fuzz targets, the
# page tests and the browser tests. Each step says how long it took.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
started=$SECONDS
step_name=""
step_started=$SECONDS
step() {
  [[ -z "$step_name" ]] || echo "-- $step_name: $((SECONDS - step_started)) s"
  step_name="$1"
  step_started=$SECONDS
  [[ -z "$1" ]] || echo "== $1"
}

step "install what is missing"
"$here/scripts/install-deps.sh"

step "build"
QV_BUILD_DIR="$here/build" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "C++ tests"
(cd "$here/build" && ctest --output-on-failure -j "$jobs")

step "build under AddressSanitizer + UndefinedBehaviorSanitizer"
QV_BUILD_DIR="$here/build-asan" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BENCH=OFF -DQV_WEB=OFF
step "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer, leak detection on"
# The suppressions name only the desktop libraries that keep their allocations until the process
# ends (GTK, WebKit, fontconfig and the like); a leak whose every frame is ours is always reported.
# The application's own processes, started by the tests, inherit these settings.
(cd "$here/build-asan" && \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$jobs")

step "fuzz targets, briefly over their committed corpora"
QV_FUZZ_DIR="$here/build-fuzz" "$here/scripts/fuzz.sh" 20

if [[ -x "$here/scripts/test-web.sh" ]]; then
  step "page and browser tests"
  "$here/scripts/test-web.sh"
fi
step ""
echo "-- all: $((SECONDS - started)) s"
