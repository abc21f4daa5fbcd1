#!/usr/bin/env bash
# On a Wayland desktop with no X display, Qt takes its Wayland platform and the patch window comes
# up there, found by WAYLAND_DISPLAY or by the session type alone. Wayland gives a test no way to
# click the close box, so the window is ended as a session that ends would: the request closes it
# as the close box does, with exit code 0 and the database as it was. With a box open, which the
# close box could not get past either, the request ends the program as it always did.
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
# shellcheck source=wayland_lib.sh
source "$(dirname "$0")/wayland_lib.sh"

start_compositor

main_window_title='OLBRA(tm) - Pandexion '
notice_window_title='OLBRA Patch'

# comes_up_on_wayland <case> [NAME=value ...]: the window is shown on the compositor, then a request
# to end closes it.
comes_up_on_wayland() {
    local name=$1
    shift
    step "$name"
    local program="$work/$name/olbra"
    make_program_folder "$program"
    write_standin "$program" "$name"
    local before
    before=$(sql "$program/OLBRAData.mdb" .dump)
    launch "$program" "$work/desktop" WAYLAND_DEBUG=client "$@"
    wait_wayland_window "$main_window_title" "$name: the patch window"
    request_end
    expect_exit 0
    expect_nothing_started
    expect_equal "$(sql "$program/OLBRAData.mdb" .dump)" "$before" "$name: the database"
    # Nothing of X11 was there to be tried.
    ! grep -q 'qt.qpa.xcb' "$work/program.log" || fail "$name: Qt tried X11: $(grep 'qt.qpa.xcb' "$work/program.log")"
}

comes_up_on_wayland "WAYLAND_DISPLAY named" WAYLAND_DISPLAY="$compositor_socket"
comes_up_on_wayland "WAYLAND_DISPLAY as a path" WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$compositor_socket"
comes_up_on_wayland "a Wayland session without WAYLAND_DISPLAY" XDG_SESSION_TYPE=wayland

step "a request to end while a box is open"
program="$work/box/olbra"
make_program_folder "$program" nodatabase
launch "$program" "$work/desktop" WAYLAND_DEBUG=client WAYLAND_DISPLAY="$compositor_socket"
wait_wayland_window "$notice_window_title" "the notice that no database was found"
request_end
# Ended by the signal itself: 128 + SIGTERM.
expect_exit 143
[ ! -e "$program/OLBRAData.mdb" ] || fail "a database file was made in the program folder"

echo "PASS"
