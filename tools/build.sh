#!/usr/bin/env bash
# Installs what building needs when missing, then configures and builds the program and its tests
# in build/ (or $BUILD_DIR), warnings as errors. The compiler runs under ccache when it is there
# ($CMAKE_CXX_COMPILER_LAUNCHER, when set, instead; empty for none), so that building the same
# sources again in the same folder, emptied or not, takes the objects from the cache.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
bash "$root/tools/install-deps.sh" build
launcher="${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
