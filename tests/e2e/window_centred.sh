#!/usr/bin/env bash
# The patch window comes up in the middle of the screen. Under a window manager it is the frame,
# title bar and borders included, that is centred, not the client area below the title bar; with
# none there is no frame and the client area is centred.
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"

# How far the centres may lie apart, in half pixels: half a pixel either way, as an odd difference
# between the screen's size and the window's cannot be halved exactly; that is all the rounding
# there is. A frame centred by its client area alone lies half a title bar away.
tolerance=1

# What is placed under each window manager: the frame, or the client area where there is none.
# The runs share one display, so the window manager comes last.
cases=(
    "none client"
    "openbox frame"
)

start_display
read -r screen_width screen_height < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
# No panel takes a strip of this screen: its work area, where the window is centred, is all of it.
step "screen ${screen_width}x$screen_height"

# extents <window>: the frame's left, right, top and bottom widths the window manager reports,
# nothing before it has framed the window.
extents() {
    local line
    line=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null) || return 0
    case "$line" in
    *" = "*) tr -d ',' <<<"${line#* = }" ;;
    esac
}

# place <window> <what>: sets where, "x y width height" of the client area or of the frame
# around it, and off, how far its centre lies from the screen's, "dx dy" in half pixels.
place() {
    local x y width height left=0 right=0 top=0 bottom=0
    read -r x y width height < <(xwininfo -id "$1" |
        awk '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
             /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }')
    if [ "$2" = frame ]; then
        read -r left right top bottom < <(extents "$1") || fail "the patch window lost its frame"
    fi
    x=$((x - left)) y=$((y - top)) width=$((width + left + right)) height=$((height + top + bottom))
    where="$x $y $width $height"
    off="$((2 * x + width - screen_width)) $((2 * y + height - screen_height))"
}

centred() {
    local dx dy
    read -r dx dy <<<"$off"
    [ "${dx#-}" -le "$tolerance" ] && [ "${dy#-}" -le "$tolerance" ]
}

for row in "${cases[@]}"; do
    read -r manager what <<<"$row"
    step "$manager: the $what centred"
    [ "$manager" = none ] || "start_$manager"
    program="$work/$manager"
    make_program_folder "$program"
    launch "$program" "$work/desktop"
    window=$(wait_window "$main_title" "the patch window")

    if [ "$what" = frame ]; then
        # The window manager frames the window as it maps it; a frame without a title bar would
        # leave nothing here that the client area's place does not already show.
        tries=0
        until [ -n "$(extents "$window")" ]; do
            tries=$((tries + 1))
            [ "$tries" -le $((window_wait * 10)) ] || fail "$manager: the patch window was not framed"
            sleep 0.1
        done
        read -r _ _ top _ < <(extents "$window")
        [ "$top" -gt 0 ] || fail "$manager: the frame has no title bar: $(extents "$window")"
    fi

    # The window is placed again once its frame is known, some moments after it is mapped.
    tries=0
    place "$window" "$what"
    until centred; do
        tries=$((tries + 1))
        [ "$tries" -le $((window_wait * 10)) ] ||
            fail "$manager: the $what (x y width height: $where) is not centred on the ${screen_width}x$screen_height screen: its centre is off by $off half pixels (frame extents: $(extents "$window"))"
        sleep 0.1
        place "$window" "$what"
    done
    echo "$manager: the $what at $where, off the screen's centre by $off half pixels"

    focus_window "$window"
    press Escape
    expect_exit 0
done

echo "PASS"
