#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorvane.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
# The release build has a folder of its own, so that it and the test build (build/, see
# scripts/test.sh) never rebuild each other; it needs neither the tests nor the benchmarks.
QV_BUILD_DIR="$here/build-release" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF -DQV_BENCH=OFF
exec "$here/build-release/quorvane" "$@"
