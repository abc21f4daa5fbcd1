#!/usr/bin/env bash
# CI: builds the Debian package (tools/package.sh, which fails on any lintian error), installs it
# with apt, runs the installed command on a demo database, purges the package and checks that
# nothing of it is left. It installs on this machine, so it is no CTest test. The package is purged
# on the way out even when a check fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=ci-lib.sh
source "$root/tools/ci-lib.sh"
leftovers=("/usr/lib/$name" "/usr/bin/$name" "/usr/share/man/man1/$name.1.gz" "/usr/share/doc/$name")
bash "$root/tools/install-deps.sh" package || exit 1

work="$(mktemp -d)"
cleanup() {
  installed && apt-get purge -y -qq "$name" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

contains() { grep -qiF -- "$2" <<<"$1"; }
nothing_left() {
  local path left=0
  for path in "${leftovers[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "  left behind: $path"; left=1; fi
  done
  return $left
}

# What is found after the purge must be what this run installed, so start without the package.
if installed; then
  echo "Purging the $name already installed here"
  apt-get purge -y -qq "$name" >/dev/null || exit 1
fi

bash "$root/tools/package.sh" | tee "$work/package.log" || { echo "FAILED: tools/package.sh"; exit 1; }
deb="$(sed -n 's/^Debian package: //p' "$work/package.log")"
version="$(dpkg-deb -f "$deb" Version)"

# apt rather than dpkg -i, as a workstation would: it brings what the package depends on. A stale
# package list is refreshed once.
if ! apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1; then
  apt-get update -qq && apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1
fi
check "apt installs $deb" installed || { cat "$work/apt.log"; exit 1; }

check "the command is on the PATH as /usr/bin/$name" test "$(command -v "$name")" = "/usr/bin/$name"
check "the command is a relative symlink into the program folder" \
  test "$(readlink "/usr/bin/$name")" = "../lib/$name/OLBRADURADIRURI"
check "the program is in its own folder" test -x "/usr/lib/$name/OLBRADURADIRURI"

out="$("$name" --version 2>&1)"; rc=$?
check "--version exits 0" test "$rc" -eq 0
check "--version names version $version" contains "$out" "OLBRA Patch NH0108 $version"
out="$("$name" --help 2>&1)"; rc=$?
check "--help exits 0" test "$rc" -eq 0
check "--help lists --status and --apply" eval 'contains "$out" "--status" && contains "$out" "--apply"'
page="$(man -P cat "$name" 2>/dev/null)"
check "man $name shows the page with the exit codes" eval 'contains "$page" "EXIT STATUS" && contains "$page" "--apply"'

# The installed command on a demo database that does not carry the patch: --status reports it and
# changes nothing.
mkdir -p "$work/data"
database="$work/data/OLBRAData.mdb"
sqlite3 "$database" <"$root/demo/OLBRAData.sql"
before="$(sha256sum <"$database")"
out="$("$name" --status --database "$database" 2>&1)"; rc=$?
echo "$out" | sed 's/^/  | /'
check "--status --database on the demo database exits 4 (not applied), got $rc" test "$rc" -eq 4
check "--status says \"not applied\"" contains "$out" "not applied"
out="$("$name" --status --json --database "$database" 2>/dev/null)"; rc=$?
check "--status --json exits 4, got $rc" test "$rc" -eq 4
check "--status --json: one object with state \"not applied\", this version and this database" \
  python3 -c '
import json, sys
report = json.loads(sys.argv[1])
assert report["state"] == "not applied", report["state"]
assert report["version"].endswith(sys.argv[2]), report["version"]
assert report["database"] == sys.argv[3], report["database"]
' "$out" "$version" "$database"
# Found through the settings, as on a workstation: nothing is beside the installed program.
mkdir -p "$work/config"
printf '[ZRVData]\nDataPath=%s\n' "$database" >"$work/config/OLBRA.ini"
XDG_CONFIG_HOME="$work/config" "$name" --status >/dev/null 2>&1; rc=$?
check "--status finds the database through DataPath in OLBRA.ini (exit 4), got $rc" test "$rc" -eq 4
XDG_CONFIG_HOME="$work/no-config" "$name" --status >/dev/null 2>&1; rc=$?
check "--status without settings finds no database (exit 1), got $rc" test "$rc" -eq 1
check "--status changed nothing in the database" test "$(sha256sum <"$database")" = "$before"

apt-get purge -y -qq "$name" >/dev/null 2>&1
check "apt purges the package" eval '! installed'
check "nothing of the package is left" nothing_left

summary
