#!/usr/bin/env bash
# Installs what is missing, builds with zero warnings (the benchmark too, so that it keeps building),
# and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" test
bash "$root/tools/build.sh" -DOLBRA_BENCH=ON
cd "${BUILD_DIR:-$root/build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
