#!/usr/bin/env bash
# CI: builds the two Debian packages (tools/package.sh, which fails on any lintian error) twice, in
# two build folders, and requires the same bytes; checks their files, their dependencies, lintian's
# tags against the reasons below, the menu entry, icons and man page; installs the command's
# package alone with apt (no desktop library comes with it), then the window's beside it, runs the
# installed command on demo databases, purges both and checks that nothing of them is left.
# It installs on this machine, so it is no CTest test. The package is purged on the way out even
# when a check fails. The build folder is build-package/ or $PACKAGE_BUILD_DIR; the second build
# is made beside it, in the same name with "-again" after it.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=ci-lib.sh
source "$root/tools/ci-lib.sh"
build="${PACKAGE_BUILD_DIR:-$root/build-package}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
again="$build-again"
bash "$root/tools/install-deps.sh" package || exit 1

# What each package installs, every file and link of it.
window_name="$name-window"
icon_sizes=(32 48 64 128)
files=("/usr/bin/$name" "/usr/lib/$name/$name"
       "/usr/share/man/man1/$name.1.gz" "/usr/share/doc/$name/copyright" "/usr/share/doc/$name/changelog.gz")
window_files=("/usr/lib/$name/OLBRADURADIRURI" "/usr/share/applications/$name.desktop"
              "/usr/share/doc/$window_name/copyright" "/usr/share/doc/$window_name/changelog.gz"
              "/usr/share/lintian/overrides/$window_name")
for size in "${icon_sizes[@]}"; do window_files+=("/usr/share/icons/hicolor/${size}x${size}/apps/$name.png"); done
leftovers=("${files[@]}" "${window_files[@]}" "/usr/lib/$name" "/usr/share/doc/$name" "/usr/share/doc/$window_name")
window_installed() { dpkg-query -W -f='${Status}' "$window_name" 2>/dev/null | grep -q 'install ok installed'; }

# The lintian tags the package carries on purpose, each with its reason; any other tag fails.
declare -A lintian_reasons=(
  [executable-in-usr-lib]="the program folder is /usr/lib/$name: the program finds the product database beside its own file, and Debian Policy 9.1.1 lets a package keep its own programs in a folder of /usr/lib as well as in /usr/libexec"
)

work="$(mktemp -d)"
cleanup() {
  window_installed && apt-get purge -y -qq "$window_name" >/dev/null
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
# The lines of a section of the rendered man page, without its heading.
man_section() { awk -v heading="$1" '$0 == heading { on = 1; next } on && /^[A-Z]/ { exit } on' <<<"$page"; }
same_bytes() {  # same_bytes FILE FILE: compares, and on a difference shows where to look
  cmp "$1" "$2" && return 0
  case "$1" in
    *.deb)
      diff <(ar tv "$1") <(ar tv "$2") | sed 's/^/  ar | /'
      diff <(dpkg-deb -I "$1") <(dpkg-deb -I "$2") | sed 's/^/  control | /'
      diff <(dpkg-deb -c "$1") <(dpkg-deb -c "$2") | sed 's/^/  data | /'
      diff <(dpkg-deb --ctrl-tarfile "$1" | tar -xO ./md5sums) <(dpkg-deb --ctrl-tarfile "$2" | tar -xO ./md5sums) \
        | sed 's/^/  md5sums | /'
      ;;
    *) diff <(tar tvzf "$1") <(tar tvzf "$2") | sed 's/^/  tar | /' ;;
  esac
  return 1
}

# What is found after the purge must be what this run installed, so start without the package.
if installed || window_installed; then
  echo "Purging the $name already installed here"
  apt-get purge -y -qq "$window_name" "$name" >/dev/null 2>&1
  ! installed || exit 1
fi

PACKAGE_BUILD_DIR="$build" bash "$root/tools/package.sh" | tee "$work/package.log" || { echo "FAILED: tools/package.sh"; exit 1; }
deb="$(sed -n 's/^Debian package: //p' "$work/package.log")"
window_deb="$(sed -n 's/^Window package: //p' "$work/package.log")"
archive="$(sed -n 's/^Program folder archive: //p' "$work/package.log")"
version="$(dpkg-deb -f "$deb" Version)"

# The same commit, built again in an emptied folder of another path, gives the same bytes. That
# build runs the compiler on every file (ccache stores the objects but hands none back), so the
# first package, whatever ccache gave it, is checked against the compiler's own output.
rm -rf "$again"
echo "Building the packages again in $again"
if CCACHE_RECACHE=1 PACKAGE_BUILD_DIR="$again" bash "$root/tools/package.sh" >"$work/package-again.log" 2>&1; then
  check "the command's .deb built twice is the same, byte for byte" \
    same_bytes "$deb" "$again/$(basename "$deb")"
  check "the window's .deb built twice is the same, byte for byte" \
    same_bytes "$window_deb" "$again/$(basename "$window_deb")"
  check "the .tar.gz built twice is the same, byte for byte" \
    same_bytes "$archive" "$again/$(basename "$archive")"
else
  tail -20 "$work/package-again.log"
  check "tools/package.sh builds the packages a second time" false
fi
# Every member of the .deb and every file in its two archives, dated SOURCE_DATE_EPOCH as
# tools/package.sh takes it: the caller's, or the last commit's.
dated_by_commit() {  # dated_by_commit DEB
  local epoch stamp member
  epoch="${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}"
  stamp="$(date -u -d "@$epoch" "+%F %T")"
  member="$(LC_ALL=C TZ=UTC0 date -d "@$epoch" "+%b %e %H:%M %Y")"
  ! LC_ALL=C TZ=UTC0 ar tv "$1" | grep -vF " $member " &&
    ! dpkg-deb --ctrl-tarfile "$1" | tar tv --full-time --utc | grep -vF " $stamp " &&
    ! dpkg-deb --fsys-tarfile "$1" | tar tv --full-time --utc | grep -vF " $stamp "
}
check "every time stamp in the command's .deb is the last commit's (or SOURCE_DATE_EPOCH)" dated_by_commit "$deb"
check "every time stamp in the window's .deb is the last commit's (or SOURCE_DATE_EPOCH)" dated_by_commit "$window_deb"

# The packages' content and control fields: no file in both.
content() { dpkg-deb --fsys-tarfile "$1" | tar t | grep -v '/$' | sed 's/^\.//' | LC_ALL=C sort; }
check "the command's package holds exactly the command, its symlink, the man page and the docs" \
  diff <(content "$deb") <(printf '%s\n' "${files[@]}" | LC_ALL=C sort)
check "the window's package holds exactly the window program, the menu entry, icons, docs and override" \
  diff <(content "$window_deb") <(printf '%s\n' "${window_files[@]}" | LC_ALL=C sort)
check "no file is in both packages" test -z "$(comm -12 <(content "$deb") <(content "$window_deb"))"
check "the archive holds the program folder alone" \
  diff <(tar tzf "$archive" | LC_ALL=C sort) <(printf '%s\n' "$name/" "$name/$name" "$name/OLBRADURADIRURI" | LC_ALL=C sort)
command_depends="$(dpkg-deb -f "$deb" Depends)"
depends="$(dpkg-deb -f "$window_deb" Depends)"
echo "  $name Depends: $command_depends"
echo "  $window_name Depends: $depends"
for dependency in libqt6core6 libsqlite3-0; do
  check "the command's Depends names $dependency" grep -qE "(^|, )$dependency( |,|$)" <<<"$command_depends"
done
check "the command's Depends names no desktop library" eval '! grep -qE "libqt6(gui|widgets)|libxcb|libgl" <<<"$command_depends"'
check "the window's Depends names the command of its own version first" \
  grep -qE "^$name \\(= ${version//./\\.}\\)(,|$)" <<<"$depends"
check "the window's package replaces and breaks the earlier $name that held its files" \
  test "$(dpkg-deb -f "$window_deb" Breaks)|$(dpkg-deb -f "$window_deb" Replaces)" = "$name (<< $version)|$name (<< $version)"
xcb_plugin_package="$(dpkg -S '*/qt6/plugins/platforms/libqxcb.so' | cut -d: -f1)"
for dependency in libqt6core6 libqt6widgets6 libsqlite3-0 "$xcb_plugin_package"; do
  check "the window's Depends names $dependency" grep -qE "(^|, )$dependency( |,|$)" <<<"$depends"
done
check "Depends names no qt6-qpa-plugins (it holds only Qt's VNC and TUIO plugins)" eval '! contains "$depends" qt6-qpa-plugins'
check "the command Recommends libcrypto, the window the Wayland platform plugin" \
  test "$(dpkg-deb -f "$deb" Recommends)|$(dpkg-deb -f "$window_deb" Recommends)" = "libssl3|qt6-wayland"

# lintian at every level: package.sh kept its tags; only those with a reason above may show.
tags_with_reasons() {
  local tag unexplained=0
  [ -f "$build/lintian.log" ] || { echo "  no $build/lintian.log"; return 1; }
  while read -r tag; do
    if [ -n "${lintian_reasons[$tag]:-}" ]; then
      echo "  lintian: $tag: ${lintian_reasons[$tag]}"
    else
      echo "  lintian tag without a reason: $tag"; unexplained=1
    fi
  done < <(sed -n 's/^[EWIXPCO]: [^ ]*: \([^ ]*\).*/\1/p' "$build/lintian.log" | sort -u)
  return $unexplained
}
check "lintian gave only tags with a reason" tags_with_reasons

# apt rather than dpkg -i, as a workstation would: it brings what the package depends on. A stale
# package list is refreshed once.
if ! apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1; then
  apt-get update -qq && apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1
fi
check "apt installs $deb" installed || { cat "$work/apt.log"; exit 1; }
check "the command's package comes alone, without the window's" eval '! window_installed && [ ! -e "/usr/lib/$name/OLBRADURADIRURI" ]'
check "the command runs without the window's package" "$name" --version
apt-get install -y -qq "$window_deb" >"$work/apt-window.log" 2>&1
check "apt installs $window_deb beside it" window_installed || cat "$work/apt-window.log"

check "the command is on the PATH as /usr/bin/$name" test "$(command -v "$name")" = "/usr/bin/$name"
check "the command is a relative symlink to the command in the program folder" \
  test "$(readlink "/usr/bin/$name")" = "../lib/$name/$name"
check "the window program is beside it" test -x "/usr/lib/$name/OLBRADURADIRURI"
windowless_libraries() {
  local libraries
  libraries="$(ldd "/usr/bin/$name")" || return 1
  contains "$libraries" libQt6Core.so && ! grep -E "libQt6(Gui|Widgets)" <<<"$libraries"
}
check "the command loads Qt Core but not Qt Gui or Qt Widgets" windowless_libraries
out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$name" 2>&1 >/dev/null)"; rc=$?
check "without arguments or a display it starts the window program, which ends with 7, got $rc" test "$rc" -eq 7
check "... saying there is no display" contains "$out" "no display"

# The menu entry and its icons.
desktop="/usr/share/applications/$name.desktop"
check "desktop-file-validate passes the menu entry" eval '[ -z "$(desktop-file-validate "$desktop" 2>&1)" ]'
check "the menu entry starts the command, outside a terminal" \
  eval 'grep -qx "Exec=$name" "$desktop" && grep -qx "Terminal=false" "$desktop"'
check "the menu entry's icon is the package's" grep -qx "Icon=$name" "$desktop"
check "each icon is a PNG of its folder's size, and the 32x32 one is the window's icon pixel for pixel" \
  python3 - "$root/ZOVedevUvoVivOD/window/frmUpdateMe.xpm" "$name" "${icon_sizes[@]}" <<'EOF'
import re, struct, sys, zlib

def pixels(path):
    """The RGBA rows of an 8-bit RGBA PNG that is not interlaced."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG"
    position, idat = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), f"{path}: not 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    raw, rows, previous = zlib.decompress(idat), [], bytearray(width * 4)
    for y in range(height):
        line = raw[y * (width * 4 + 1):(y + 1) * (width * 4 + 1)]
        method, row = line[0], bytearray(line[1:])
        for x in range(len(row)):
            a = row[x - 4] if x >= 4 else 0
            b, c = previous[x], previous[x - 4] if x >= 4 else 0
            p = a + b - c
            nearest = a if abs(p - a) <= min(abs(p - b), abs(p - c)) else b if abs(p - b) <= abs(p - c) else c
            row[x] = (row[x] + [0, a, b, (a + b) // 2, nearest][method]) & 0xFF
        rows.append([tuple(row[x:x + 4]) for x in range(0, len(row), 4)])
        previous = row
    return width, height, rows

xpm, name, sizes = sys.argv[1], sys.argv[2], [int(size) for size in sys.argv[3:]]
strings = re.findall(r'"([^"]*)"', open(xpm).read())
width, height, count, chars = map(int, strings[0].split()[:4])
colours = {}
for line in strings[1:1 + count]:
    value = line[chars:].split()[-1]
    colours[line[:chars]] = (0, 0, 0, 0) if value == "None" else tuple(bytes.fromhex(value[1:])) + (255,)
expected = [[colours[row[x:x + chars]] for x in range(0, width * chars, chars)]
            for row in strings[1 + count:1 + count + height]]
for size in sizes:
    path = f"/usr/share/icons/hicolor/{size}x{size}/apps/{name}.png"
    got_width, got_height, rows = pixels(path)
    assert (got_width, got_height) == (size, size), f"{path}: {got_width}x{got_height}"
    if size == width:
        assert rows == expected, f"{path}: not the pixels of {xpm}"
EOF

# The man page: every section, every option, the exit codes listed once, no stray paragraph.
# man finds the page by the command's name; it is read from the file itself, as a formatted copy
# that man-db keeps from an earlier install of the same commit has the same time and would be shown.
check "man $name finds the installed page" test "$(man -w "$name" 2>&1)" = "/usr/share/man/man1/$name.1.gz"
page="$(MANWIDTH=80 man -l "/usr/share/man/man1/$name.1.gz" 2>/dev/null)"
check "man --warnings shows the page without a warning" \
  eval '[ -z "$(MANWIDTH=80 man --warnings -l "/usr/share/man/man1/$name.1.gz" 2>&1 >/dev/null)" ]'
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ERRORS JSON FILES EXAMPLES "SEE ALSO"; do
  check "the man page has the section $heading" grep -qx "$heading" <<<"$page"
done
for option in --help --version --status --apply "--database FILE" --json "--backup FILE" "--restore FILE" "--sha256 HEX" --force \
              --dry-run "--time-limit SECONDS"; do
  check "the man page's OPTIONS describe $option" grep -qE -- "^ {7}(-[hV], )?$option( |$)" <(man_section OPTIONS)
done
check "the man page's OPTIONS hold options alone (no paragraph of other text)" \
  eval '[ -z "$(man_section OPTIONS | grep -E "^ {7}[^ ]" | grep -vE "^ {7}-")" ]'
check "the man page lists the exit codes 0 to 11, each once, in EXIT STATUS alone" eval '
  [ "$(man_section "EXIT STATUS" | sed -nE "s/^ {7}([0-9]+) .*/\1/p; s/^ {7}([0-9]+)$/\1/p" | tr "\n" " ")" = "0 1 2 3 4 5 6 7 8 9 10 11 " ] &&
  ! grep -qi "exit codes" <<<"$page"'
for number in 1001 1002 1003 1004 1005 1006 1007 1008 1009 1010 -2147221499; do
  check "the man page's ERRORS explain $number" grep -qE -- "(^| )$number( |,|$)" <(man_section ERRORS)
done
for key in schema program version mode host user time database state action changed writes reason refusal fields \
           history backup restored outcome exit errors audit; do
  check "the man page's JSON section names the key $key" grep -qE "^ {7}([a-z]+, )?$key(,| |$)" <(man_section JSON)
done

# The installed command on a demo database that does not carry the patch: --status reports it and
# changes nothing.
mkdir -p "$work/data"
database="$work/data/OLBRAData.mdb"
sqlite3 "$database" <"$root/demo/OLBRAData.sql"
before="$(sha256sum <"$database")"
out="$("$name" --version 2>&1)"; rc=$?
check "--version exits 0" test "$rc" -eq 0
check "--version names version $version" contains "$out" "OLBRA Patch NH0108 $version"
out="$("$name" --help 2>&1)"; rc=$?
check "--help exits 0" test "$rc" -eq 0
check "--help lists --status and --apply" eval 'contains "$out" "--status" && contains "$out" "--apply"'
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
check "--status --json: every key of schema 1, and what --apply would do" python3 -c '
import json, sys
report = json.loads(sys.argv[1])
keys = {"schema", "program", "version", "mode", "host", "time", "database", "state", "action", "changed",
        "writes", "reason", "refusal", "fields", "history", "backup", "outcome", "exit", "errors"}
assert keys <= report.keys(), f"missing: {sorted(keys - report.keys())}"
expected = {"schema": 1, "mode": "status", "action": "write", "changed": False, "refusal": None, "backup": None,
            "outcome": None, "exit": 4, "errors": [], "writes": {"record": True, "stamp": True, "history": True}}
for key, value in expected.items():
    assert report[key] == value, f"{key}: {report[key]!r}, expected {value!r}"
assert report["history"]["present"] is False and report["history"]["added"] is None, report["history"]
columns = {(field["table"], field["column"]) for field in report["fields"]}
assert columns == {("NHBASE", "PRO"), ("NHBASE", "RES"), ("NHBASE", "MLF"), ("Panels", "lastupdated"),
                   ("Panels", "DBVersion")}, columns
assert all(field["after"] is None for field in report["fields"]), report["fields"]
' "$out"
# Found through the settings, as on a workstation: nothing is beside the installed program.
mkdir -p "$work/config"
printf '[ZRVData]\nDataPath=%s\n' "$database" >"$work/config/OLBRA.ini"
XDG_CONFIG_HOME="$work/config" "$name" --status >/dev/null 2>&1; rc=$?
check "--status finds the database through DataPath in OLBRA.ini (exit 4), got $rc" test "$rc" -eq 4
XDG_CONFIG_HOME="$work/no-config" "$name" --status >/dev/null 2>&1; rc=$?
check "--status without settings finds no database (exit 1), got $rc" test "$rc" -eq 1
check "--status changed nothing in the database" test "$(sha256sum <"$database")" = "$before"

# Command lines the command must refuse with 2, before it touches any database.
wrong_command_lines=(
  "--status --apply"
  "--status --backup $work/refused.mdb"
  "--backup $work/refused.mdb"
  "--apply --no-such-option"
)
for arguments in "${wrong_command_lines[@]}"; do
  # shellcheck disable=SC2086 # each entry is a list of words
  "$name" $arguments --database "$database" >/dev/null 2>&1; rc=$?
  check "\"$arguments\" is a wrong command line (exit 2), got $rc" test "$rc" -eq 2
done
check "no refused command line wrote a backup or the database" \
  eval '[ ! -e "$work/refused.mdb" ] && [ "$(sha256sum <"$database")" = "$before" ]'

# --apply on a copy, with a backup: the copy then carries the patch and the backup is the file as
# it was; a second --apply changes nothing and takes no backup; a backup over an existing file is
# refused before anything is written.
applied="$work/data/applied.mdb"
cp "$database" "$applied"
out="$("$name" --apply --json --database "$applied" --backup "$work/backup.mdb" 2>/dev/null)"; rc=$?
check "--apply --backup exits 0, got $rc" test "$rc" -eq 0
check "--apply --json: the change saved, read back as the patch's, with the backup's checksum" python3 -c '
import hashlib, json, sys
report = json.loads(sys.argv[1])
expected = {"mode": "apply", "state": "applied", "action": "write", "changed": True, "exit": 0, "errors": [],
            "reason": None, "outcome": "Patch successfully applied."}
for key, value in expected.items():
    assert report[key] == value, f"{key}: {report[key]!r}, expected {value!r}"
assert all(field["after"] == field["patch"] for field in report["fields"]), report["fields"]
assert report["history"]["added"] is not None, report["history"]
digest = hashlib.sha256(open(sys.argv[2], "rb").read()).hexdigest()
assert report["backup"] == {"path": sys.argv[2], "sha256": digest}, (report["backup"], digest)
' "$out" "$work/backup.mdb"
"$name" --status --database "$applied" >/dev/null 2>&1; rc=$?
check "--status on the patched copy: applied (exit 0), got $rc" test "$rc" -eq 0
"$name" --status --database "$work/backup.mdb" >/dev/null 2>&1; rc=$?
check "--status on the backup: not applied (exit 4), got $rc" test "$rc" -eq 4
out="$("$name" --apply --json --database "$applied" --backup "$work/second-backup.mdb" 2>/dev/null)"; rc=$?
check "--apply again exits 0, got $rc" test "$rc" -eq 0
check "--apply again changes nothing and writes no backup" python3 -c '
import json, os, sys
report = json.loads(sys.argv[1])
assert (report["changed"], report["action"], report["backup"]) == (False, "nothing", None), report
assert not os.path.exists(sys.argv[2]), sys.argv[2]
' "$out" "$work/second-backup.mdb"
refused="$work/data/refused-backup.mdb"
cp "$database" "$refused"
: >"$work/taken.mdb"
out="$("$name" --apply --json --database "$refused" --backup "$work/taken.mdb" 2>/dev/null)"; rc=$?
check "--apply with a backup over an existing file fails (exit 4), got $rc" test "$rc" -eq 4
check "... with error 1005, and the database as it was" eval '
  python3 -c "import json, sys; assert [e[\"number\"] for e in json.loads(sys.argv[1])[\"errors\"]] == [1005]" "$out" &&
  [ "$(sha256sum <"$refused")" = "$before" ] && [ ! -s "$work/taken.mdb" ]'

apt-get purge -y -qq "$window_name" "$name" >/dev/null 2>&1
check "apt purges both packages" eval '! installed && ! window_installed'
check "nothing of the package is left" nothing_left

summary
