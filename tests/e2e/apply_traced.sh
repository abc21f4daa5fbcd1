#!/usr/bin/env bash
# The window's Apply, watched by the system-call tracer: from start to the answer No after Exit,
# the program changes no file but the database and the engine's own files beside it. Every file it
# creates, opens for writing, renames, truncates or deletes, and every folder it makes or removes,
# is checked by trace_check.py, the same check the command line's tests use. A machine where the
# tracer cannot trace (no ptrace) skips the run (exit 77).
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh"

command -v strace >/dev/null || fail "'strace' is missing: tools/install-deps.sh installs it"
if ! strace -f -o /dev/null true 2>"$work/strace-probe"; then
    echo "SKIP: strace cannot trace here: $(head -n 1 "$work/strace-probe")"
    exit 77
fi

start_display

program="$work/olbra"
database="$program/OLBRAData.mdb"
make_program_folder "$program"
write_standin "$program" program-folder
temporary="$work/tmp"
mkdir -m 700 "$temporary"
trace="$work/trace"

step "Apply, then Exit and No, under the tracer"
launch_traced() {
    mkdir -p "$work/desktop"
    : >"$work/program.log"
    # The leak check of a sanitized build cannot run under the tracer; the rest of it does.
    (cd "$work/desktop" && exec env TMPDIR="$temporary" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" timeout -k 5 "$hard_limit" \
        strace -f -y -e trace=%file,%desc -o "$trace" "$program/OLBRADURADIRURI") </dev/null >>"$work/program.log" 2>&1 &
    program_pid=$!
}
launch_traced
window=$(wait_window "$main_title" "the patch window")
focus_window "$window"
press Return
wait_for_history_row "$database" "Apply wrote no history row"
# The focus is on Exit once Apply is done; Enter presses it and the question comes.
press Return
wait_window "$question_title" "the start question after Exit" >/dev/null
press alt+n
expect_exit 0
expect_nothing_started
expect_equal "$(sql "$database" "SELECT PRO, RES FROM NHBASE WHERE ID = 1")" "98|4" "PRO and RES of organism 1 after Apply"

# What the window's own libraries do besides, and why neither is a file of the patch's:
# - Qt makes sure its runtime folder is there (a mkdir of XDG_RUNTIME_DIR, the run's own scratch
#   folder here, as the session's on a desktop), and finds it there;
# - with no session bus to reach, D-Bus's library starts its helper to look for one, and the
#   child points its standard streams at /dev/null first: writing there changes no file.
escape() { printf '%s' "$1" | sed 's/[][\.*^$+?(){}|]/\\&/g'; }
allowed=(--allow "$(escape "$XDG_RUNTIME_DIR")" --allow "$(escape /dev/null)")
changes="$work/changes"
python3 "$e2e_dir/trace_check.py" "$trace" --database "$database" --tmpdir "$temporary" --cwd "$work/desktop" \
    "${allowed[@]}" >"$changes" 2>"$work/refused" ||
    fail "the window changed files it has no business with:
$(cat "$work/refused")"
# The check saw the run: Apply opened the database to write and its journal came and went.
grep -qx "open-for-writing $database" "$changes" || fail "no write of the database in the trace: $(cat "$changes")"
grep -qx "unlink $database-journal" "$changes" || fail "the journal's removal (the save) is not in the trace: $(cat "$changes")"
[ -z "$(ls -A "$temporary")" ] || fail "left in the temporary folder: $(ls -A "$temporary")"

echo "PASS"
