#!/usr/bin/env bash
# A Wayland desktop where Qt's Wayland plugin is not installed and there is no X display: rather
# than abort inside Qt, the program says so in one line and ends with its exit code 7, as with no
# display at all. The compositor runs, so the plugin is all that is missing. The plugin is hidden
# from the program alone, in a mount namespace of its own where Qt's platform folder holds the
# other plugins only: Qt and the program's check then see the same machine. Where no mount
# namespace can be made, the run is skipped.
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"
# shellcheck source=wayland_lib.sh
source "$(dirname "$0")/wayland_lib.sh"

command -v qtpaths6 >/dev/null || fail "'qtpaths6' is missing: tools/install-deps.sh installs it"
command -v unshare >/dev/null || fail "'unshare' is missing"
# Qt's own plugin folder, as the Qt the program runs on reports it.
platforms="$(qtpaths6 --query QT_INSTALL_PLUGINS)/platforms"
compgen -G "$platforms/libqwayland-*.so" >/dev/null ||
    fail "Qt's Wayland plugin is not in $platforms: tools/install-deps.sh installs it (qt6-wayland)"

in_namespace=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || in_namespace=(unshare --user --map-root-user --mount --propagation private)
if ! "${in_namespace[@]}" true 2>"$work/unshare.log"; then
    echo "SKIP: no mount namespace can be made here: $(cat "$work/unshare.log")"
    exit 77
fi

without_wayland="$work/platforms"
mkdir -p "$without_wayland"
for plugin in "$platforms"/*; do
    case "$(basename "$plugin")" in libqwayland-*) continue ;; esac
    cp "$plugin" "$without_wayland/"
done

start_compositor

program="$work/olbra"
make_program_folder "$program"
database_dump=$(sql "$program/OLBRAData.mdb" .dump)

# without_plugin <case> <reason the line gives> [NAME=value ...]
without_plugin() {
    local name=$1 reason=$2
    shift 2
    step "$name"
    local status=0
    # shellcheck disable=SC2016  # the inner shell expands them
    (cd "$work" && exec "${in_namespace[@]}" sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
        "$without_wayland" "$platforms" env "$@" timeout -k 5 "$hard_limit" "$program/OLBRADURADIRURI") \
        </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
    expect_said_no_display "$name" "$status" "$reason"
}

without_plugin "WAYLAND_DISPLAY set" \
    "WAYLAND_DISPLAY is set but Qt's Wayland plugin is not installed, and DISPLAY is not set" \
    WAYLAND_DISPLAY="$compositor_socket"
without_plugin "a Wayland session without WAYLAND_DISPLAY" \
    "XDG_SESSION_TYPE is wayland but Qt's Wayland plugin is not installed, and DISPLAY is not set" \
    XDG_SESSION_TYPE=wayland
without_plugin "wayland named" \
    "QT_QPA_PLATFORM names wayland but Qt's Wayland plugin is not installed" \
    QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$compositor_socket"

echo "PASS"
