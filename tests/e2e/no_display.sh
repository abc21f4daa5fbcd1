#!/usr/bin/env bash
# No display to show the window on: rather than abort inside Qt the program says so in one line on
# standard error and ends with its own exit code 7, before start-up has touched the database. That
# it ends by itself shows that no window came up anywhere: with one, it would wait for the user.
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"

# No display server here: the point is that there is none.
program="$work/olbra"
make_program_folder "$program"
database_dump=$(sql "$program/OLBRAData.mdb" .dump)
mkdir -p "$work/config"

# without_display <case> <reason the line gives> [NAME=value ...]: runs the program with no DISPLAY,
# no platform named, no Wayland display or session and Qt's plugins where Qt keeps them, but for
# what the case sets. Its runtime folder is empty: no compositor listens there.
without_display() {
    local name=$1 reason=$2
    shift 2
    step "$name"
    local status=0
    (cd "$work" && exec env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_SESSION_TYPE \
        -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM_PLUGIN_PATH XDG_CONFIG_HOME="$work/config" \
        XDG_RUNTIME_DIR="$work/runtime" "$@" timeout -k 5 "$hard_limit" "$program/OLBRADURADIRURI") \
        </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
    expect_said_no_display "$name" "$status" "$reason"
}

without_display "DISPLAY not set" "DISPLAY is not set"
without_display "X11 named, DISPLAY not set" "DISPLAY is not set" QT_QPA_PLATFORM=xcb

# A display number that no server listens on.
unused=4000
while [ -e "/tmp/.X11-unix/X$unused" ]; do
    unused=$((unused + 1))
done
without_display "DISPLAY of no server" "DISPLAY=:$unused cannot be reached" DISPLAY=":$unused"

# Qt tries Wayland first when WAYLAND_DISPLAY is set, even empty, or the session is a Wayland one,
# then X11; with neither there it would abort. Whether Qt's Wayland plugin is installed does not
# change these: the compositor is missing first.
without_display "WAYLAND_DISPLAY of no compositor" \
    "WAYLAND_DISPLAY=olbra-none cannot be reached, and DISPLAY is not set" WAYLAND_DISPLAY=olbra-none
without_display "WAYLAND_DISPLAY empty" "WAYLAND_DISPLAY is empty, and DISPLAY is not set" WAYLAND_DISPLAY=
without_display "WAYLAND_DISPLAY without XDG_RUNTIME_DIR" \
    "WAYLAND_DISPLAY=olbra-none cannot be reached without XDG_RUNTIME_DIR, and DISPLAY is not set" \
    WAYLAND_DISPLAY=olbra-none XDG_RUNTIME_DIR=
without_display "a Wayland session of no compositor" \
    "XDG_SESSION_TYPE is wayland but WAYLAND_DISPLAY is not set, and DISPLAY is not set" XDG_SESSION_TYPE=wayland
without_display "wayland named, no compositor" "WAYLAND_DISPLAY is not set" QT_QPA_PLATFORM=wayland
without_display "wayland then X11 named, neither there" \
    "WAYLAND_DISPLAY=olbra-none cannot be reached, and DISPLAY=:$unused cannot be reached" \
    "QT_QPA_PLATFORM=wayland;xcb" WAYLAND_DISPLAY=olbra-none DISPLAY=":$unused"

echo "PASS"
