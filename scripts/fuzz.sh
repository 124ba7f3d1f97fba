#!/usr/bin/env bash
# Builds the libFuzzer targets in tests/fuzz (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each over its committed corpus for the given number of seconds (default 20; CI uses
# the default, a longer hand run e.g. `scripts/fuzz.sh 3600`). New inputs go to a scratch copy,
# never into the committed corpus; a crash leaves its input in build-fuzz/crashes/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
dir="${QV_FUZZ_DIR:-$here/build-fuzz}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here/tests/fuzz" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" >/dev/null
ninja -C "$dir" ${QV_JOBS:+-j "$QV_JOBS"}
mkdir -p "$dir/crashes"
status=0
for corpus in "$here"/tests/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  work="$(mktemp -d)"
  cp -r "$corpus". "$work/"
  echo "== fuzz_$name for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$dir/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=300000 \
      -artifact_prefix="$dir/crashes/$name-" -print_final_stats=0 "$work" >"$dir/$name.log" 2>&1; then
    tail -60 "$dir/$name.log"
    status=1
  else
    grep -E "^#[0-9]+ +DONE" "$dir/$name.log" || tail -2 "$dir/$name.log"
  fi
  rm -rf "$work"
done
rm -rf /tmp/qv-fuzz-zip-*
exit "$status"
