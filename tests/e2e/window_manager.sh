#!/usr/bin/env bash
# What the patch window offers the window manager: moving it and closing it, nothing else. It has
# a fixed size and stays on the screen while the patch runs, so resizing, minimizing and
# maximizing are not offered, and there are no handles to resize it by.
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"

# The Motif hints' bits: flags, then functions, then decorations.
hints_functions=0x1
hints_decorations=0x2
function_move=0x4
function_close=0x20
decoration_resize_handles=0x4
decoration_title=0x8

start_display

program="$work/olbra"
make_program_folder "$program"
launch "$program" "$work/desktop"
window=$(wait_window "$main_title" "the patch window")

step "_MOTIF_WM_HINTS"
line=$(xprop -id "$window" _MOTIF_WM_HINTS)
# "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a, 0x0, 0x0"
case "$line" in
*" = "*) ;;
*) fail "the patch window has no Motif hints: $line" ;;
esac
IFS=', ' read -r -a hints <<<"${line#* = }"
expect_equal "${#hints[@]}" 5 "numbers in the Motif hints ($line)"
flags=$((hints[0]))
functions=$((hints[1]))
decorations=$((hints[2]))
[ $((flags & hints_functions)) -ne 0 ] || fail "the Motif hints leave the functions to the window manager: $line"
expect_equal "$(printf '0x%x' "$functions")" "$(printf '0x%x' $((function_move | function_close)))" \
    "functions offered (move 0x4 and close 0x20; resize 0x2, minimize 0x8, maximize 0x10 not) in $line"
if [ $((flags & hints_decorations)) -ne 0 ]; then
    [ $((decorations & decoration_resize_handles)) -eq 0 ] || fail "handles to resize by among the decorations: $line"
    [ $((decorations & decoration_title)) -ne 0 ] || fail "no title bar, where the close box is: $line"
fi

step "WM_NORMAL_HINTS"
size_hints=$(xprop -id "$window" WM_NORMAL_HINTS)
minimum=$(sed -n 's/.*minimum size: //p' <<<"$size_hints")
maximum=$(sed -n 's/.*maximum size: //p' <<<"$size_hints")
[ -n "$minimum" ] || fail "no minimum size among the size hints: $size_hints"
expect_equal "$maximum" "$minimum" "the largest size against the smallest"

step "Esc still leaves"
focus_window "$window"
press Escape
expect_exit 0

echo "PASS"
