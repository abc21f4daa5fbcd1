#!/usr/bin/env bash
# Installs what is missing, builds the benchmark in Release in build-bench/ (or $BENCH_BUILD_DIR) and
# prints its tables: the patch against the sqlite3 shell and against a bare dialog, and the command
# olbra-patch-nh0108 against the shell, a bare program on the same libraries and the window program
# (with valgrind installed, also their instruction counts). Not a test.
# Arguments go to the benchmark: --runs N (7 by default; the command line's table takes 5 N),
# --command-line (that table alone). --backup measures instead, and only when asked, --apply --backup
# beside the shell's .backup and --apply alone on databases of 10 MiB (5 N runs) and 1 GiB (N runs),
# and with strace where the time goes: it makes a 1 GiB file in a temporary folder, copies it for
# every run (about 3 GiB free needed), takes several minutes and removes its files at the end.
# --crash-status measures --status on 1 GiB with a crash's journal beside --status without one, and
# the scratch space it takes (about 2 GiB free needed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
bash "$root/tools/install-deps.sh" bench
# The compiler under ccache when it is there, as in build.sh.
launcher="${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DOLBRA_BENCH=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
cmake --build "$build" -j"$(nproc)" --target olbra_bench >/dev/null
exec "$build/bench/olbra_bench" "$@"
