#!/usr/bin/env bash
# The keyboard walks the designed tab order in the real window: from Apply, Cancel, then the two
# check boxes, which take the focus to be read and which no key changes. After Apply it walks from
# Exit through the two check boxes, the disabled Apply left out.
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"

start_display

program="$work/program"
database="$program/OLBRAData.mdb"
make_program_folder "$program"
write_standin "$program" olbra
launch "$program" "$work/desktop"
window=$(wait_window "$main_title" "the patch window")
focus_window "$window"

step "before Apply: Tab three times reaches the lower check box; Space there changes nothing"
# Apply, Cancel, "Connected to OLBRA", "Applied the Patch". Were the check boxes left out, the third
# Tab would stand on Cancel, and Enter would end the patch unapplied.
press Tab Tab Tab space
press Return
wait_for_history_row "$database" "Enter on a check box did not press Apply"
expect_equal "$(sql "$database" "SELECT PRO, RES FROM NHBASE WHERE ID = 1")" "98|4" "organism 1 after Apply"

step "after Apply: Exit, the two check boxes, then Exit again"
# From Exit, two Tabs stand on "Applied the Patch": Space there does nothing. Were the check boxes
# left out, the focus would be back on Exit, Space would press it and bring up the start question,
# and the Return below would answer Yes and start OLBRA.
press Tab Tab space
press Tab Return
wait_window "$question_title" "the start question from Exit" >/dev/null
press n
expect_exit 0
expect_nothing_started

echo "PASS"
