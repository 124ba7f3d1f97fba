#!/usr/bin/env bash
# Builds the libFuzzer targets in tests/fuzz (clang, AddressSanitizer + UndefinedBehaviorSanitizer,
# leak detection on) and runs each over its committed corpus for the given number of seconds
# (default 20; CI uses the default, a longer hand run e.g. `scripts/fuzz.sh 3600`), as many at once
# as there are cores: each target is one process, and its time is a wall-clock budget. New inputs
# go to a scratch copy, never into the committed corpus; a crash leaves its input in
# build-fuzz/crashes/. `scripts/fuzz.sh --build-only` only builds them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_only=0
if [[ "${1:-}" == --build-only ]]; then build_only=1; shift; fi
seconds="${1:-20}"
dir="${QV_FUZZ_DIR:-$here/build-fuzz}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here/tests/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
ninja -C "$dir" ${QV_JOBS:+-j "$QV_JOBS"}
((build_only == 0)) || exit 0
mkdir -p "$dir/crashes"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch" /tmp/qv-fuzz-zip-*' EXIT

# One target: its log goes to build-fuzz/<name>.log, its verdict to <scratch>/<name>.status.
# An input counts as hung after `unit_limit` seconds. The largest picture a small file may declare
# (512 MiB of decoded pixels) takes about 8 s under the sanitizers on an idle core, and several
# times that while every core is busy (the targets run side by side, beside the other tests).
# Only an input that runs far longer than any legal one is a hang.
unit_limit=120
run_one() {
  local name="$1" work="$scratch/$1"
  mkdir -p "$work"
  cp -r "$here/tests/fuzz/corpus/$name/." "$work/"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$dir/fuzz_$name" -max_total_time="$seconds" -timeout="$unit_limit" -rss_limit_mb=2048 -max_len=300000 \
      -artifact_prefix="$dir/crashes/$name-" -print_final_stats=0 "$work" >"$dir/$name.log" 2>&1; then
    echo ok >"$scratch/$name.status"
  else
    echo failed >"$scratch/$name.status"
  fi
}
export -f run_one
export here dir seconds scratch unit_limit

names=()
for corpus in "$here"/tests/fuzz/corpus/*/; do names+=("$(basename "$corpus")"); done
printf '%s\n' "${names[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1"' _ {}

status=0
for name in "${names[@]}"; do
  echo "== fuzz_$name for ${seconds}s"
  if [[ "$(cat "$scratch/$name.status" 2>/dev/null)" == ok ]]; then
    grep -E "^#[0-9]+ +DONE" "$dir/$name.log" || tail -2 "$dir/$name.log"
  else
    tail -60 "$dir/$name.log"
    status=1
  fi
done
exit "$status"
