#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (or $ASAN_BUILD_DIR) and runs every test there: any report fails the run.
# The build is the one tools/fuzz.sh uses too: it also has the fuzz target, and the program's
# libraries carry the fuzzer's coverage probes (-fsanitize=fuzzer-no-link), which do nothing
# outside the fuzz target. Its configuration is cmake/SanitizeFuzz.cmake, fuzz.sh's too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ASAN_BUILD_DIR:-$root/build-asan}"
bash "$root/tools/install-deps.sh" sanitize
BUILD_DIR="$build" bash "$root/tools/build.sh" -C "$root/cmake/SanitizeFuzz.cmake"

# The first report ends the test or program with a failure; leaks are checked as each process
# ends, with only the desktop libraries' own memory suppressed (tests/lsan.supp).
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
cd "$build"
# The end-to-end scripts start the sanitized program itself under a display server: a report
# there ends the program with an abort, which fails the script.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2
