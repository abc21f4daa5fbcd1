#!/usr/bin/env bash
# Installs from Debian's packages what a command of tools/ needs, and only what is missing.
#   install-deps.sh COMMAND...   with COMMAND one of: build run test sanitize fuzz bench package
#   install-deps.sh              everything, for all of them
set -euo pipefail

# The program and its tests build with Qt 6 Widgets (GL headers for Qt Gui, XCB for the window's
# display check) on SQLite 3; ccache keeps the compiler's objects for the next build of the same
# sources (the build scripts use it when it is there).
build=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libsqlite3-dev ccache)
# Running the window on the demo database: the sqlite3 shell makes the database, a font draws it.
run=("${build[@]}" sqlite3 fonts-liberation)
# The whole suite: the end-to-end scripts' display server and tools (and Python for one of them),
# a window manager to frame the window for one of them, a headless Wayland compositor and Qt's
# Wayland plugin for the window on Wayland, the system-call tracer of the fault sweeps, clang with
# its sanitizer runtime for the sanitizer run that follows the suite in CI, and the X11 bus launcher
# a desktop has (dbus-x11), so that the suite runs where a session bus would be autolaunched.
test=("${run[@]}" xvfb xauth xdotool x11-utils python3 openbox weston qt6-wayland strace clang libclang-rt-14-dev llvm dbus-x11)
sanitize=("${test[@]}")
# The fuzz target: clang, its fuzzer and sanitizer runtime, and the symbolizer for the reports.
fuzz=("${build[@]}" clang libclang-rt-14-dev llvm)
# The benchmark sets the patch beside the sqlite3 shell, draws its window offscreen, counts the
# command line's instructions and traces where the backup's time goes.
bench=("${build[@]}" sqlite3 fonts-liberation valgrind strace)
# The packages and their checks: the man page, the menu entry's check (python3 also draws its
# icons), the .deb, lintian, the installed command tried on a demo database (sqlite3, python3 for
# its JSON report, man for its page) and the Ansible playbook (its linter, and sudo for the run
# through a non-root account).
package=("${build[@]}" help2man desktop-file-utils dpkg-dev lintian sqlite3 python3 man-db ansible-core ansible-lint sudo)

commands=("$@")
[ ${#commands[@]} -gt 0 ] || commands=(build run test sanitize fuzz bench package)

packages=()
for command in "${commands[@]}"; do
  case "$command" in
    build) packages+=("${build[@]}") ;;
    run) packages+=("${run[@]}") ;;
    test) packages+=("${test[@]}") ;;
    sanitize) packages+=("${sanitize[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    package) packages+=("${package[@]}") ;;
    *)
      echo "install-deps.sh: unknown command '$command' (build run test sanitize fuzz bench package)" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
