# Sourced after e2e_lib.sh by the scripts that show the window on Wayland: a headless Weston of
# the run's own, on a socket in the run's runtime folder, and no X display anywhere in the
# program's environment.
# shellcheck shell=bash disable=SC2154  # work, window_wait and program_pid are e2e_lib.sh's

command -v weston >/dev/null || fail "'weston' is missing: tools/install-deps.sh installs it"

# Whatever the calling shell or CTest set: the platform Qt takes is the point of these runs.
unset DISPLAY WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE QT_QPA_PLATFORM QT_PLUGIN_PATH \
    QT_QPA_PLATFORM_PLUGIN_PATH SESSION_MANAGER QT_LINUX_ACCESSIBILITY_ALWAYS_ON
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME"

# The socket's name is the first one a Wayland client tries when WAYLAND_DISPLAY is not set; the
# runtime folder is the run's own, so no other compositor is met there.
compositor_socket=wayland-0
weston_pid=

stop_compositor() {
    [ -n "$weston_pid" ] || return 0
    kill "$weston_pid" 2>/dev/null
    wait "$weston_pid" 2>/dev/null
    weston_pid=
}
# e2e_lib's cleanup ends the program and takes the exit status it finds; the compositor goes first.
end_run() {
    local status=$?
    stop_compositor
    (exit "$status")
    cleanup
}
trap end_run EXIT

# start_compositor: Weston with its headless back-end, named by module file in Weston 10 (Debian
# 12) and by a bare name in later releases. A Weston that cannot start here skips the run: the
# check needs a compositor, not this machine's graphics.
start_compositor() {
    local backend=headless-backend.so
    weston --help 2>&1 | grep -q 'headless-backend\.so' || backend=headless
    weston --backend="$backend" --socket="$compositor_socket" --no-config --idle-time=0 \
        --log="$work/weston.log" </dev/null >"$work/weston.out" 2>&1 &
    weston_pid=$!
    local tries=0
    until [ -S "$XDG_RUNTIME_DIR/$compositor_socket" ]; do
        if ! kill -0 "$weston_pid" 2>/dev/null; then
            weston_pid=
            echo "SKIP: weston does not start here: $(cat "$work/weston.out" "$work/weston.log" 2>/dev/null)"
            exit 77
        fi
        tries=$((tries + 1))
        [ "$tries" -le $((window_wait * 10)) ] || fail "weston made no socket; its log: $(cat "$work/weston.log")"
        sleep 0.1
    done
    step "compositor $XDG_RUNTIME_DIR/$compositor_socket ($backend)"
}

# wait_wayland_window <title> <what>: the program runs with WAYLAND_DEBUG=client, which logs its
# Wayland requests; a window is shown once its toplevel has the title, the compositor's
# configuration has been acknowledged and a buffer attached after that.
wait_wayland_window() {
    local title=$1 what=$2 tries=0
    until awk -v title="set_title(\"$title\")" '
            index($0, "-> xdg_toplevel@") && index($0, title) { titled = 1 }
            titled && index($0, ".ack_configure(") { acknowledged = 1 }
            acknowledged && index($0, ".attach(wl_buffer@") { found = 1; exit }
            END { exit !found }' "$work/program.log"; do
        kill -0 "$program_pid" 2>/dev/null || fail "$what: the program ended first; output: $(tail -n 20 "$work/program.log")"
        tries=$((tries + 1))
        [ "$tries" -le $((window_wait * 10)) ] || fail "$what did not come up; output: $(tail -n 20 "$work/program.log")"
        sleep 0.1
    done
}

# request_end: what a session that ends, or an administrator, sends: one request, to the program
# itself. (Sent to the timeout it runs under, the program would get it twice: once handed on, once
# to timeout's process group; a second request ends the program at once.)
request_end() {
  local program
  program=$(pgrep -P "$program_pid" | head -n 1)
  kill -TERM "${program:-$program_pid}"
}
