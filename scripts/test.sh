#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests under AddressSanitizer +
# UndefinedBehaviorSanitizer with leak detection, the fuzz targets, the page tests and the
# browser tests (against the optimised build of the application); the benchmarks are built, not
# run. Each step says how long it took.
#
# The optimised application is built first; then two lanes run side by side: the page and
# browser tests (then the benchmarks build), which mostly wait on windows and sockets, and the
# native lane (the sanitizer build and its tests, the fuzz targets), which mostly computes and
# runs at a lower priority. The native lane's output is shown when both have ended. A failing
# test step does not stop its lane, so one run reports every failure; a failing build does.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
started=$SECONDS
# What a run's times are to be read against, and the disk it has left: a full disk fails a
# build or a test in ways that name anything but the disk.
free_mb() { df -Pm "$here" | awk 'NR == 2 { print $4 }'; }
machine() {
  echo "-- $jobs cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
    "$(awk -v mb="$(free_mb)" 'BEGIN { printf "%.1f GB", mb / 1024 }') free on the project's disk"
}
machine
# A run from a clean clone writes about 7 GB (the sanitizer build is most of it).
if (($(free_mb) < 7 * 1024)); then
  echo "-- warning: only $(($(free_mb) / 1024)) GB free on the project's disk and a run from a clean clone" \
    "writes about 7 GB; builds and tests that meet a full disk fail with errors that need not name it"
fi

# step NAME: ends the lane's previous step (printing its time) and starts NAME ("" ends it).
step_name=""
step_started=$SECONDS
step() {
  [[ -z "$step_name" ]] || echo "-- $step_name: $((SECONDS - step_started)) s"
  step_name="$1"
  step_started=$SECONDS
  [[ -z "$1" ]] || echo "== $1"
}

# Both builds keep line tables only as debug information: stack traces still name file and
# line, and each file compiles in about three quarters of the time.

step "install what is missing"
"$here/scripts/install-deps.sh"

step "build the application and the fake platform"
QV_TARGETS="quorvane fakeplatform_server qv_api_ts" QV_BUILD_DIR="$here/build" "$here/scripts/build.sh" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
step ""

native_lane() {
  set -euo pipefail
  local failed=0
  # The page lane waits on windows whose every step the browser tests time; the native lane only
  # has to end before it. It yields the processors to the page lane whenever both want them.
  renice -n 10 -p "$BASHPID" >/dev/null
  step "build under AddressSanitizer + UndefinedBehaviorSanitizer"
  QV_BUILD_DIR="$here/build-asan" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" -DQV_SANITIZE=ON -DQV_BENCH=OFF -DQV_WEB=OFF
  # The fuzz targets build meanwhile: the tests mostly wait on windows, processes and sockets.
  local fuzz_build_log="$here/build-asan/fuzz-build.log"
  QV_FUZZ_DIR="$here/build-fuzz" "$here/scripts/fuzz.sh" --build-only >"$fuzz_build_log" 2>&1 &
  local fuzz_build=$!
  step "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer, leak detection on"
  # The suppressions name only the desktop libraries that keep their allocations until the
  # process ends (GTK, WebKit, fontconfig and the like); a leak whose every frame is ours is
  # always reported. The application's own processes, started by the tests, inherit these.
  (cd "$here/build-asan" && \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs") || failed=1
  step "fuzz targets, briefly over their committed corpora"
  if ! wait "$fuzz_build"; then
    cat "$fuzz_build_log"
    return 1
  fi
  QV_FUZZ_DIR="$here/build-fuzz" "$here/scripts/fuzz.sh" 20 || failed=1
  step ""
  return "$failed"
}

pages_lane() {
  set -euo pipefail
  local failed=0
  step "page and browser tests"
  "$here/scripts/test-web.sh" || failed=1
  step "build the benchmarks"
  ninja -C "$here/build" benchmarks
  step ""
  return "$failed"
}

# failures_of LOG: what a reader of the run's end needs to know which test or build step failed
# and how: Vitest's failing files and tests, tsc's errors, each Playwright failure's heading,
# error and call log, its slowest steps, Playwright's closing tally, failed C++ test programs and
# tests, sanitizer and fuzzer findings and the test each came in, a test program that ended
# itself, and a failed build step.
failures_of() {
  awk '
    /^ *(FAIL|×) / || /error TS[0-9]+:/ || /^FAILED: / { print; next }
    /^\[ RUN      \] / { running = $0 }
    /^\[  FAILED  \] / || /^SUMMARY: [A-Za-z]+Sanitizer/ { print; next }
    /^==[0-9]+==ERROR: / || /^terminate called/ { print running; print; next }
    / Test +#[0-9]+: .*\*\*\*/ { print; next }
    /^ +[0-9]+\) \[/ { shown = 30 }
    /^ +attachment #[0-9]+:/ { shown = 0 }
    /^  slowest steps of / { slow = 1 }
    slow && !/^  (slowest steps of |  )/ { slow = 0 }
    /^ +[0-9]+ (failed|flaky|did not run|interrupted)$/ { tally = 1 }
    /^(--|==) / { tally = 0 }
    tally || slow || shown > 0 { print; if (shown > 0) shown-- }
  ' "$1" | head -n 200
}

lane_log="$(mktemp)"
pages_log="$(mktemp)"
trap 'rm -f "$lane_log" "$pages_log"' EXIT
# Both lanes run as jobs of their own: inside a `||` list bash would ignore their `set -e`.
native_lane >"$lane_log" 2>&1 &
native_pid=$!
pages_lane > >(tee "$pages_log") 2>&1 &
pages_pid=$!
pages_status=0
wait "$pages_pid" || pages_status=$?
echo "-- waiting for the native lane"
native_status=0
wait "$native_pid" || native_status=$?
cat "$lane_log"

echo "-- all: $((SECONDS - started)) s"
machine
if ((pages_status)); then
  echo "the page or browser tests (or the benchmarks build) failed:"
  failures_of "$pages_log"
fi
if ((native_status)); then
  echo "the native lane (sanitizer build and C++ tests, fuzz) failed:"
  failures_of "$lane_log"
fi
((pages_status == 0 && native_status == 0))
