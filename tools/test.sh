#!/usr/bin/env bash
# Installs what is missing, builds with zero warnings (the benchmark too, so that it keeps building),
# and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh" test
bash "$root/tools/build.sh" -DOLBRA_BENCH=ON
cd "${BUILD_DIR:-$root/build}"

# The suite and the programs it starts keep their temporary files in a folder of this run's own:
# whatever is left there afterwards (a private copy, an unfinished backup, a test's scratch folder)
# was not cleaned up, and fails the run. It is open to all with the sticky bit, as /tmp is: the
# tests that run the programs as another user have them make their private copies there.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/olbra-test.XXXXXXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 1777 "$scratch"
status=0
TMPDIR="$scratch" QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 || status=$?
# Without a session's runtime folder, Qt Gui makes its own in the temporary folder (runtime-USER),
# in each test program that shows a window offscreen: Qt's, not the patch's.
qt_runtime=
[ -n "${XDG_RUNTIME_DIR:-}" ] || qt_runtime="runtime-$(id -un)"
left=$(cd "$scratch" && find . -mindepth 1 -maxdepth 1 ! -name "${qt_runtime:-.}" -printf '%P\n' | sort)
if [ -n "$left" ]; then
  echo "test.sh: left in the temporary folder by the tests:" >&2
  (cd "$scratch" && find . -mindepth 1 -maxdepth 3 ! -path "./${qt_runtime:-.}*" | sort | head -n 50) >&2
  status=1
fi
exit "$status"
