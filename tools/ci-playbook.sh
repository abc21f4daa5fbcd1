#!/usr/bin/env bash
# CI: runs deploy/ansible/patch-fleet.yml against this machine under several host names, all with
# the local connection, each one a workstation in its own condition: a user whose settings name a
# database the patch has not reached (the canary, first), a database patched before at a path
# with "$HOME" and a space in it, a newer database, a missing one, one another program holds
# locked past the program's wait, and an olbra_user that is no user name. The play runs as root
# from a folder the workstation user may not enter: a dry run on workstations without the package
# first, then twice (the second run must change nothing, and each run keeps a report folder and a
# summary of its own), then through sudo from an account that is not root, once as shipped and
# once without pipelining, which works as well (the play's module switches to the workstation's
# user itself, so sudo needs no ACLs on the host's temporary files). Beside
# those: the fleet's policy over batches (superseded, busy and the failure percentage), a lock that
# is let go after the first attempt, a later and an earlier version of the package installed, the
# package purged after the patch (and the run again, which changes nothing), a report folder that
# cannot be written, a canary that fails, the way back from a run's backups (twice), a package
# whose SHA-256 is not the one pinned, a host that would fail, report mode and its compliance
# table, the fields of a run's summary, the verdict table's unit tests, ansible-lint, the
# collection's sanity tests that need no container or network, and its build with
# ansible-galaxy, whose artifact is kept beside the package. Each
# host's summary line, the recap, the run's summary and the databases are checked. It installs on this machine, so it is no CTest
# test. On the way out, even after a failed check, the lock holders are stopped, the package
# purged, the users, their sudo rule and the temporary folder removed.
# The package is the one tools/package.sh made and lintian passed last in build-package/ (or
# $PACKAGE_BUILD_DIR), in CI the one tools/ci-package.sh built and checked; it is built here only
# when there is none, or when a file of the tree is newer than it.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=ci-lib.sh
source "$root/tools/ci-lib.sh"
playbook="$root/deploy/ansible/patch-fleet.yml"
collection="$root/deploy/ansible/collections/ansible_collections/olbra/patch"
# The one task of each host's turn, as the play's output names it.
host_task='olbra.patch.fleet : Ask the host, and patch it where needed'
reason='Patch NH0108-NH PRO-Negative N. gonorrhoeae Update'
python=/usr/bin/python3
started=$SECONDS

bash "$root/tools/install-deps.sh" package || exit 1

work="$(mktemp -d)"
chmod 755 "$work"  # the users' homes are inside
user="olbraci$$"      # the workstation's user, whose settings name the database
deployer="olbradep$$" # the account that runs the play through sudo
holders=()
cleanup() {
  local pid account
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  installed && apt_get purge -y -qq "$name" >/dev/null
  rm -f "/etc/sudoers.d/$deployer"
  for account in "$user" "$deployer"; do
    id "$account" >/dev/null 2>&1 && userdel "$account"
  done
  rm -rf "$work"
}
trap cleanup EXIT

not() { ! "$@"; }
# Others may run apt on this machine too: wait for their lock rather than fail.
apt_get() { apt-get -o DPkg::Lock::Timeout=300 "$@"; }

if installed; then
  echo "Purging the $name already installed here"
  apt_get purge -y -qq "$name" >/dev/null || exit 1
fi
package_build="${PACKAGE_BUILD_DIR:-$root/build-package}"
deb="$(sed -n 's/^Debian package: //p' "$package_build/package.txt" 2>/dev/null)"
newer=""
[ -f "$deb" ] && newer="$(find "$root" \( -name .git -o -path "$root/build*" \) -prune -o -type f -newer "$deb" -print -quit)"
if [ -f "$deb" ] && [ -z "$newer" ]; then
  echo "The package built before: $deb"
else
  [ -n "$newer" ] && echo "$newer is newer than $deb: building the package again"
  bash "$root/tools/package.sh" | tee "$work/package.log" || { echo "FAILED: tools/package.sh"; exit 1; }
  deb="$(sed -n 's/^Debian package: //p' "$work/package.log")"
fi
version="$(dpkg-deb -f "$deb" Version)"
sha256="$(sha256sum "$deb" | cut -d' ' -f1)"
re_version="${version//./\\.}"

# --- The workstations -------------------------------------------------------------------------
# The workstation's user: a home with the settings file that names the product database, and the
# user's other databases beside it, in a folder the user may write.
home="$work/home"
database="$home/data/OLBRAData.mdb"
useradd --home-dir "$home" --no-create-home --shell /bin/sh "$user" || exit 1
mkdir -p "$home/.config" "$home/data" "$work/data"
printf '[ZRVData]\nDataPath=%s\n' "$database" >"$home/.config/OLBRA.ini"
demo() { rm -f "$1"; sqlite3 "$1" <"$root/demo/OLBRAData.sql"; }  # demo FILE: a database the patch has not reached
newer_demo() { demo "$1" && sqlite3 "$1" "UPDATE Panels SET DBVersion = '2.09' WHERE panelcode = 'NH'"; }
demo "$database"
newer_demo "$home/data/newer.mdb"
chown -R "$user:" "$home"
# Patched before, by the package's own program, at a path the play must pass on as written.
patched="$work/data/\$HOME/patched db.mdb"
mkdir -p "$(dirname "$patched")" "$work/unpacked"
demo "$patched"
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/$name" --apply --database "$patched" >"$work/prepatch.log" 2>&1 \
  || { echo "FAILED: patching $patched beforehand"; cat "$work/prepatch.log"; exit 1; }
# hold FILE [PROGRAM-ARGUMENT]: another program holds FILE with a lock no reader gets past, until
# the end of the check; or, given the argument, until a run of the patch's command whose arguments
# hold it (FILE) has come and gone, so that the next attempt gets in.
hold() {
  rm -f "$work/locked"
  "$python" - "$1" "$work/locked" "${2:-}" "$name" <<'PY' &
import os, signal, sqlite3, sys, time
database, locked, watch, program = sys.argv[1:5]
connection = sqlite3.connect(database, isolation_level=None)
connection.execute("BEGIN EXCLUSIVE")
open(locked, "w").close()
def running():
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            argv = open("/proc/%s/cmdline" % pid, "rb").read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if os.path.basename(argv[0]) == program and watch in argv:
            return True
    return False
if not watch:
    signal.pause()
deadline = time.monotonic() + 600
while not running() and time.monotonic() < deadline:
    time.sleep(0.05)
while running():
    time.sleep(0.05)
connection.execute("ROLLBACK")
connection.close()
open(locked + ".released", "w").close()
PY
  holders+=($!)
  for _ in $(seq 100); do [ -e "$work/locked" ] && break; sleep 0.1; done
  test -e "$work/locked"
}
busy="$work/data/busy.mdb"
demo "$busy"
check "another program holds $busy locked" hold "$busy"
injected="$work/injected"
# The folder where the package is copied and unpacked on the host; every run leaves it empty.
host_tmp="$work/host-tmp"
install -d -m 0755 "$host_tmp"

# ws-normal comes first: it is the canary batch of one, which installs the package.
inventory="$work/inventory.ini"
fleet_vars="ansible_connection=local
ansible_python_interpreter=$python
# From the inventory, as a fleet's would be: the play's defaults must not outrank them.
olbra_backup_dir=$work/backups
olbra_host_temp_dir=$host_tmp
olbra_busy_retries=1
olbra_busy_delay=1"
cat >"$inventory" <<INI
[olbra_workstations]
ws-normal olbra_user=$user
ws-patched "olbra_database=$patched"
ws-newer olbra_user=$user olbra_database=$home/data/newer.mdb
ws-missing olbra_user=$user olbra_database=$home/data/missing.mdb
ws-busy olbra_database=$busy
ws-baduser "olbra_user=root; touch $injected;"

[olbra_workstations:vars]
$fleet_vars
INI
hosts=(ws-normal ws-patched ws-newer ws-missing ws-busy ws-baduser)

# What each host's summary line must say after a run, as an extended regular expression after
# "HOST: ", its failed and ignored counts in the recap (a superseded host is ignored=1, no
# failure) and its result in the run's summary. ws-normal's backup is checked by
# applied_with_backup.
declare -A expected fails ignored results
expected[ws-patched]='applied \| already applied: nothing written \| reason - \| backup - \| exit 0'
expected[ws-newer]='superseded \| superseded: .+ 2\.09.+ \| reason newer \| backup - \| exit 8'
expected[ws-missing]='unknown \| .+ \| reason missing \| backup - \| exit 1'
expected[ws-busy]='[a-z ]+ \| .+ \(after 2 attempts\) \| reason busy \| backup - \| exit 9'
expected[ws-baduser]='unknown \| Check olbra_user: olbra_user .+ is no user name .+ \| reason not run \| backup - \| exit -'
fails=([ws-normal]=0 [ws-patched]=0 [ws-newer]=0 [ws-missing]=1 [ws-busy]=1 [ws-baduser]=1)
ignored=([ws-normal]=0 [ws-patched]=0 [ws-newer]=1 [ws-missing]=0 [ws-busy]=0 [ws-baduser]=0)
results=([ws-patched]='already applied' [ws-newer]=superseded [ws-missing]=missing [ws-busy]=busy [ws-baduser]='not run')
applied_with_backup='applied \| Patch successfully applied\. \| reason - \| backup [0-9a-f]{64} \| exit 0'
applied_without_backup='applied \| already applied: nothing written \| reason - \| backup - \| exit 0'
writes='would write NHBASE\.PRO 100 -> 98, NHBASE\.RES 100 -> 4, NHBASE\.MLF 0\.99 -> 0\.9408, Panels\.lastupdated 2007-09-03 -> 2008-01-18, Panels\.DBVersion 2\.07 -> 2\.08, a history row'

# --- Running the play and reading its output --------------------------------------------------
# Ansible's own files go to the temporary folder; the user's settings alone name the database.
unset XDG_CONFIG_HOME XDG_STATE_HOME
export ANSIBLE_NOCOLOR=1 ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" \
  ANSIBLE_REMOTE_TEMP="$work/ansible/remote-tmp" XDG_CACHE_HOME="$work/ansible/cache"
install -d -m 0700 "$work/ansible"
# root starts the play in a folder the workstation's user may not enter, as from a clone in such a
# folder.
install -d -m 0700 "$work/closed"
cd "$work/closed" || exit 1
play() { play_on "$inventory" "$@"; }  # play LOG [ARGS...]: on the inventory of the six hosts
play_on() {  # play_on INVENTORY LOG [ARGS...]: runs the playbook as root with this run's package and folders
  local hosts_file="$1" log="$2" start=$SECONDS
  shift 2
  ansible-playbook -i "$hosts_file" "$playbook" -e "olbra_package=$deb" -e "olbra_package_sha256=$sha256" \
    -e "olbra_report_dir=$work/reports" "$@" >"$log" 2>&1
  local rc=$?
  sed 's/^/  | /' "$log"
  echo "$(basename "$log"): exit $rc, $((SECONDS - start)) s"
  return $rc
}
summary_of() {  # summary_of LOG HOST: the host's summary line
  sed -n "s/^ *\"msg\": \"\\($2: .*\\)\"\$/\\1/p" "$1"
}
summary_is() {  # summary_is LOG HOST REGEX: the host has exactly one summary line, matching REGEX
  local lines
  lines="$(summary_of "$1" "$2")"
  [ "$(grep -c . <<<"$lines")" -eq 1 ] && grep -Eq "^$2: ($3)\$" <<<"$lines"
}
recap_of() {  # recap_of LOG HOST FIELD: the number the recap gives the host for FIELD (ok, changed, failed...)
  sed -n "/^PLAY RECAP/,\$s/^$2 *:.* $3=\\([0-9]*\\).*/\\1/p" "$1"
}
recap_is() {  # recap_is LOG HOST FIELD NUMBER
  test "$(recap_of "$1" "$2" "$3")" = "$4"
}
task_says() {  # task_says LOG TASK STATUS HOST: the task's line for the host begins with STATUS (ok, changed, skipping...)
  sed -n "/^TASK \\[$2\\]/,/^TASK /p" "$1" | grep -q "^$3: \\[$4\\]"
}
apply_changed() { task_says "$1" "$host_task" changed "$2"; }  # apply_changed LOG HOST: the host's turn changed it
reached() { grep -q "^TASK \\[$2\\]" "$1"; }  # reached LOG TASK: the play came to the task
ran() { sed -n "/^TASK \\[$2\\]/,/^TASK /p" "$1" | grep -Eq '^(ok|changed): '; }  # ran LOG TASK: the task ran for a host
run_folder_of() {  # run_folder_of LOG: the run's report folder, as the play names it
  sed -n 's/^ *"msg": "Reports of this run: \(.*\) (summary\.csv, summary\.json and HOST\.json)"$/\1/p' "$1" | sort -u
}
# results_of FOLDER: the run's summary as "HOST=RESULT/failed|ok" for each host in order, once the
# CSV has been found to say the same as the JSON.
results_of() {
  "$python" - "$1" <<'PY'
import csv, json, sys
folder = sys.argv[1]
summary = json.load(open(folder + "/summary.json"))
rows = list(csv.DictReader(open(folder + "/summary.csv", newline="")))
json_rows = [(h["host"], h["result"], "yes" if h["failed"] else "no", str(h["exit"] if h["exit"] is not None else ""))
             for h in summary["hosts"]]
csv_rows = [(r["host"], r["result"], r["failed"], r["exit"]) for r in rows]
if json_rows != csv_rows:
    sys.exit("summary.csv %s differs from summary.json %s" % (csv_rows, json_rows))
print(" ".join("%s=%s/%s" % (host, result, "failed" if failed == "yes" else "ok")
               for host, result, failed, _ in json_rows))
PY
}
row_says() {  # row_says FOLDER HOST KEY VALUE: the host's row in the run's summary.json has KEY = VALUE (JSON)
  "$python" -c '
import json, sys
rows = {h["host"]: h for h in json.load(open(sys.argv[1] + "/summary.json"))["hosts"]}
sys.exit(rows[sys.argv[2]][sys.argv[3]] != json.loads(sys.argv[4]))' "$@"
}
# expected_results RESULT-OF-WS-NORMAL: what results_of should give for the six hosts after a run
expected_results() {
  local host result out=()
  for host in "${hosts[@]}"; do
    result="${results[$host]:-$1}"
    out+=("$host=$result/$([ "${fails[$host]}" = 1 ] && echo failed || echo ok)")
  done
  echo "${out[*]}"
}
# check_run LOG WHAT NORMAL NORMAL-RESULT: every host's summary line, failed and ignored counts
# and result in the run's summary as expected, ws-normal's summary matching NORMAL.
check_run() {
  local log="$1" what="$2" host pattern folder
  for host in "${hosts[@]}"; do
    pattern="${expected[$host]:-$3}"
    check "$what: $host's summary line ($(summary_of "$log" "$host"))" summary_is "$log" "$host" "$pattern"
    check "$what: $host has failed=${fails[$host]} in the recap" recap_is "$log" "$host" failed "${fails[$host]}"
    check "$what: $host has ignored=${ignored[$host]} in the recap" recap_is "$log" "$host" ignored "${ignored[$host]}"
  done
  folder="$(run_folder_of "$log")"
  check "$what: the run's summary says what the lines say ($(results_of "$folder"))" \
    test "$(results_of "$folder")" = "$(expected_results "$4")"
  check "$what: $injected was not made" test ! -e "$injected"
  check "$what: the host's temporary folder is left empty" test -z "$(ls -A "$host_tmp")"
}
backup_of() {  # backup_of LOG: the backup's checksum on ws-normal's summary line
  summary_of "$1" ws-normal | sed -n 's/.* | backup \([0-9a-f]*\) | .*/\1/p'
}
query() { sqlite3 "$database" "$1"; }
history_rows() { query "SELECT COUNT(*) FROM updates"; }
report_says() {  # report_says DIR HOST KEY VALUE: the host's saved JSON report has KEY = VALUE
  "$python" -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))[sys.argv[2]] != json.loads(sys.argv[3]))' \
    "$1/$2.json" "$3" "$4"
}
# check_backup LOG REPORTS DUMP: ws-normal's backup is in the user's backup folder, the user's
# alone, its checksum the one on the summary line and in the report kept in REPORTS, its rows DUMP
# (the database before).
check_backup() {
  local log="$1" reports="$2" dump="$3" sum file
  sum="$(backup_of "$log")"
  file="$(for f in "$work/backups/$user"/*.mdb; do [ "$(sha256sum <"$f" | cut -d' ' -f1)" = "$sum" ] && echo "$f"; done)"
  check "the backup with checksum ${sum:-none} is in $user's backup folder" test -n "$file" -a -n "$sum"
  [ -n "$file" ] || return
  check "the backup belongs to $user" test "$(stat -c %U "$file")" = "$user"
  check "the backup folder is $user's, closed to others" test "$(stat -c '%U %a' "$work/backups/$user")" = "$user 700"
  check "the report names the backup and its checksum" "$python" -c '
import json, sys
backup = json.load(open(sys.argv[1]))["backup"]
sys.exit(backup != {"path": sys.argv[2], "sha256": sys.argv[3]})' "$reports/ws-normal.json" "$file" "$sum"
  check "the backup holds the rows of the database before the patch" test "$(sqlite3 "$file" .dump)" = "$dump"
}
check_patched() {  # check_patched WHAT: ws-normal's database carries the patch, with one history row added
  check "$1: NHBASE ID 1 has PRO 98 and RES 4" test "$(query 'SELECT PRO, RES FROM NHBASE WHERE ID = 1')" = "98|4"
  check "$1: the NH panel has DBVersion 2.08" test "$(query "SELECT DBVersion FROM Panels WHERE panelcode = 'NH'")" = "2.08"
  check "$1: one history row was added" test "$(history_rows)" -eq $((rows_before + 1))
  check "$1: the last history row names the patch" \
    test "$(query 'SELECT Reason FROM updates WHERE rowid = (SELECT MAX(rowid) FROM updates)')" = "$reason"
  check "$1: the database still belongs to $user" test "$(stat -c %U "$database")" = "$user"
}
carries_patch() {  # carries_patch FILE: the database has the patch's values in NHBASE ID 1
  test "$(sqlite3 "$1" 'SELECT PRO, RES FROM NHBASE WHERE ID = 1')" = "98|4"
}
others() {  # others: the checksums of the databases the play must leave as they are
  sha256sum "$home/data/newer.mdb" "$patched" "$busy"
}
unchanged() {  # unchanged NORMAL: those databases as they were, ws-normal's with the checksum NORMAL
  test "$(others)" = "$others_before" && test "$(sha256sum <"$database")" = "$1"
}
installed_version() { dpkg-query -W -f='${Version}' "$name" 2>/dev/null; }
# small_inventory FILE HOST=DATABASE...: one host per database, with the fleet's variables
small_inventory() {
  local file="$1" entry
  shift
  {
    echo "[olbra_workstations]"
    for entry in "$@"; do echo "${entry%%=*} olbra_database=${entry#*=}"; done
    echo "[olbra_workstations:vars]"
    echo "$fleet_vars"
  } >"$file"
}

# --- The checks ---------------------------------------------------------------------------------
check "ansible-playbook --syntax-check" ansible-playbook -i "$inventory" --syntax-check "$playbook"
# From the playbook's folder: given a file outside the folder it runs in, ansible-lint lints
# nothing and passes.
lint() { (cd "$(dirname "$playbook")" && ansible-lint --nocolor "$(basename "$playbook")"); }
check "ansible-lint passes in its default profile" lint
check "ansible-lint passes on the collection (its role and plugins)" \
  bash -c 'cd "$1" && ansible-lint --nocolor' _ "$collection"
# The sanity tests of ansible-test that run without a container and without installing Python
# packages from the network; the others (pylint, pep8, validate-modules, yamllint, import,
# ansible-doc, runtime-metadata) need a virtual environment filled from the network.
sanity_tests=(action-plugin-docs compile empty-init future-import-boilerplate line-endings metaclass-boilerplate
  no-assert no-basestring no-dict-iteritems no-dict-iterkeys no-dict-itervalues no-get-exception
  no-illegal-filenames no-main-display no-smart-quotes no-unicode-literals replace-urlopen shebang shellcheck
  symlinks use-argspec-type-path use-compat-six)
# On a copy: ansible-test writes its output into the collection's tests/ folder.
sanity() {
  rm -rf "$work/sanity" && mkdir -p "$work/sanity/ansible_collections/olbra" && cp -r "$collection" "$work/sanity/ansible_collections/olbra/" \
    && (cd "$work/sanity/ansible_collections/olbra/patch" && ansible-test sanity --color no \
      --python "$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" "${sanity_tests[@]/#/--test=}")
}
check "ansible-test sanity: ${sanity_tests[*]}" sanity
# ansible-doc reads each module's documentation as Ansible does, and the variables the role declares.
for plugin in olbra.patch.workstation olbra.patch.prepare olbra.patch.summary; do
  check "ansible-doc reads $plugin's documentation" \
    bash -c 'ANSIBLE_COLLECTIONS_PATH="$1" ansible-doc "$2" | grep -q "^EXAMPLES:"' _ "$root/deploy/ansible/collections" "$plugin"
done
check "ansible-doc reads the variables the role declares" bash -c \
  'ANSIBLE_COLLECTIONS_PATH="$1" ansible-doc -t role olbra.patch.fleet | grep -q "olbra_package_sha256"' _ "$root/deploy/ansible/collections"
# The collection's artifact, kept beside the package the play installs.
artifact="$package_build/olbra-patch-$(sed -n 's/^version: //p' "$collection/galaxy.yml").tar.gz"
rm -f "$artifact"
check "ansible-galaxy builds the collection into $(basename "$package_build")/" \
  ansible-galaxy collection build --force --output-path "$package_build" "$collection"
check "the collection's artifact holds the role, the variables it declares and the modules" bash -c '
  files="$(tar -tzf "$1")" && for file in MANIFEST.json roles/fleet/tasks/main.yml roles/fleet/meta/argument_specs.yml \
    plugins/modules/workstation.py plugins/action/workstation.py plugins/plugin_utils/verdict.py; do
    grep -qx "$file" <<<"$files" || exit 1; done' _ "$artifact"
check "the verdict table, the summary rows and the compliance table (python unittest)" \
  "$python" -m unittest discover -s "$root/deploy/ansible/tests"

# A dry run on workstations without the package: every host is asked, with the package's own
# program unpacked on the host, and told what a run would do; nothing is installed or changed.
# Each host the run would change (here: install the package on) counts as changed; the superseded
# one is no failure; the diff shows each field stored -> patch.
rows_before="$(history_rows)"
dump_before="$(query .dump)"
sum_before="$(sha256sum <"$database")"
others_before="$(others)"
play "$work/check.log" --check --diff
rc=$?
check "the dry run fails for the hosts a run would fail on (exit $rc)" test "$rc" -ne 0
declare -A dry=(
  [ws-normal]="not applied \\| dry run: would install $re_version; $writes \\| reason - \\| backup - \\| exit 4"
  [ws-patched]="applied \\| dry run: nothing to do \\| reason - \\| backup - \\| exit 0"
  [ws-newer]="superseded \\| dry run: superseded: .+ 2\\.09.+ \\| reason newer \\| backup - \\| exit 8"
  [ws-missing]="unknown \\| dry run: missing: .+ \\| reason missing \\| backup - \\| exit 1"
  [ws-busy]="[a-z ]+ \\| dry run: busy: .+ \\(after 2 attempts\\) \\| reason busy \\| backup - \\| exit 9"
  [ws-baduser]="${expected[ws-baduser]}"
)
# Only the host the run would write on counts as changed: the others get no package either.
for host in "${hosts[@]}"; do
  want=0
  [ "$host" = ws-normal ] && want=1
  check "the dry run: $host's summary line ($(summary_of "$work/check.log" "$host"))" \
    summary_is "$work/check.log" "$host" "${dry[$host]}"
  check "the dry run: $host has changed=$want in the recap" recap_is "$work/check.log" "$host" changed "$want"
  check "the dry run: $host has failed=${fails[$host]} in the recap" recap_is "$work/check.log" "$host" failed "${fails[$host]}"
  check "the dry run: $host has ignored=${ignored[$host]} in the recap" recap_is "$work/check.log" "$host" ignored "${ignored[$host]}"
done
check "the dry run installed nothing" not installed
check "the dry run changed no database" unchanged "$sum_before"
check "the dry run left the host's temporary folder empty" test -z "$(ls -A "$host_tmp")"
diff_of() {  # diff_of LOG HOST: the diff the dry run shows for the host
  sed -n "/^--- before: $2 before\$/,/^\$/p" "$1"
}
for line in '-NHBASE.PRO (ID = 1): 100' '+NHBASE.PRO (ID = 1): 98' "-Panels.DBVersion (panelcode = 'NH'): 2.07" \
  "+Panels.DBVersion (panelcode = 'NH'): 2.08" "-package $name: not installed" "+package $name: $version"; do
  check "the dry run's diff of ws-normal has the line \"$line\"" grep -qxF -- "$line" <(diff_of "$work/check.log" ws-normal)
done
check "the dry run's diff of ws-patched changes nothing" \
  test "$(diff_of "$work/check.log" ws-patched | grep -c '^[-+][^-+]')" -eq 0
dry_folder="$(run_folder_of "$work/check.log")"
check "the dry run's summary ($(results_of "$dry_folder"))" test "$(results_of "$dry_folder")" = \
  "ws-normal=would write/ok ws-patched=nothing to do/ok ws-newer=superseded/ok ws-missing=missing/failed ws-busy=busy/failed ws-baduser=not run/failed"
check "the dry run's summary lists what would change on ws-normal" "$python" -c '
import json, sys
row = json.load(open(sys.argv[1] + "/summary.json"))["hosts"][0]
sys.exit(row["changes"][0] != {"what": "NHBASE.PRO", "before": "100", "after": "98"}
         or row["changes"][-1] != {"what": "package", "before": "not installed", "after": sys.argv[2]}
         or row["package_action"] != "would install")' "$dry_folder" "$version"
check "the dry run kept ws-normal's status report" report_says "$dry_folder" ws-normal mode '"status"'

# --- The package's pin ----------------------------------------------------------------------
# A SHA-256 that is not the package's stops the run on the controller: no host asked, no report
# folder made, nothing installed or changed.
runs_before="$(ls "$work/reports" | grep -c -- '-patch-')"
play "$work/wrong-sha.log" -e "olbra_package_sha256=$(printf '0%.0s' $(seq 64))"
rc=$?
check "a wrong SHA-256 fails the run (exit $rc)" test "$rc" -ne 0
check "a wrong SHA-256: the run says so and that no host was touched" \
  grep -q "Check the package's SHA-256 against olbra_package_sha256: .* not the 0\{64\} pinned .*No host was touched\." "$work/wrong-sha.log"
check "a wrong SHA-256: no host was asked anything" not reached "$work/wrong-sha.log" "$host_task"
check "a wrong SHA-256: no report folder was made" test "$(ls "$work/reports" | grep -c -- '-patch-')" = "$runs_before"
check "a wrong SHA-256: nothing was installed" not installed
check "a wrong SHA-256: no database was changed" unchanged "$sum_before"

# --- Would fail --------------------------------------------------------------------------------
# A database without organism record 1: the dry run fails the host (exit 11, action fail), counts
# no change, and the real run neither installs the package nor writes.
demo "$work/data/fail.mdb"
sqlite3 "$work/data/fail.mdb" 'DELETE FROM NHBASE WHERE ID = 1'
small_inventory "$work/fail.ini" "ws-fail=$work/data/fail.mdb"
fail_sum="$(sha256sum <"$work/data/fail.mdb")"
# Its runs keep their reports apart: the checks below count the runs of the six hosts.
play_on "$work/fail.ini" "$work/fail-check.log" --check -e "olbra_report_dir=$work/reports-fail"
rc=$?
check "would fail: the dry run fails (exit $rc)" test "$rc" -ne 0
check "would fail: the dry run's summary line" summary_is "$work/fail-check.log" ws-fail \
  '[a-z ]+ \| dry run: would fail: .+ \| reason failed \| backup - \| exit 11'
check "would fail: the dry run has failed=1 changed=0" \
  test "$(recap_of "$work/fail-check.log" ws-fail failed) $(recap_of "$work/fail-check.log" ws-fail changed)" = "1 0"
check "would fail: the dry run's summary says would fail, failed" \
  test "$(results_of "$(run_folder_of "$work/fail-check.log")")" = "ws-fail=would fail/failed"
play_on "$work/fail.ini" "$work/fail-real.log" -e "olbra_report_dir=$work/reports-fail"
check "would fail: the real run fails the host without writing" \
  test "$(recap_of "$work/fail-real.log" ws-fail failed) $(recap_of "$work/fail-real.log" ws-fail changed)" = "1 0"
check "would fail: the real run installed nothing" not installed
check "would fail: the database is as it was" test "$(sha256sum <"$work/data/fail.mdb")" = "$fail_sum"

# --- Report mode -------------------------------------------------------------------------------
# Every host asked with the package's command unpacked, nothing installed or written, changed=0
# everywhere; the compliance table beside the runs' folders holds each host's answer and a legend.
play "$work/report.log" -e olbra_mode=report
check "report mode installed nothing" not installed
check "report mode changed no database" unchanged "$sum_before"
for host in "${hosts[@]}"; do
  check "report mode: $host has changed=0" recap_is "$work/report.log" "$host" changed 0
done
check "report mode: ws-normal's line says the patch is needed" summary_is "$work/report.log" ws-normal \
  'not applied \| report: the patch is needed \(not applied\) \| reason - \| backup - \| exit 4'
check "report mode: the compliance table has a row per host asked, with the answers" "$python" -c '
import csv, sys
rows = {r["host"]: r for r in csv.DictReader(open(sys.argv[1] + "/compliance.csv", newline=""))}
want = {"ws-normal": ("not applied", "not applied", "4"), "ws-patched": ("nothing to do", "applied", "0"),
        "ws-newer": ("superseded", "superseded", "8"), "ws-missing": ("missing", "", "1")}
got = {h: (rows[h]["result"], rows[h]["state"], rows[h]["exit"]) for h in want if h in rows}
sys.exit(got != want or "ws-baduser" in rows or rows["ws-normal"]["mode"] != "report")' "$work/reports"
check "report mode: the compliance legend names every column" "$python" -c '
import csv, json, sys
header = next(csv.reader(open(sys.argv[1] + "/compliance.csv", newline="")))
legend = json.load(open(sys.argv[1] + "/compliance.json"))["legend"]
text = open(sys.argv[1] + "/compliance-legend.txt").read()
sys.exit(header != list(legend) or any(column not in text for column in header))' "$work/reports"

# olbra_user is checked before anything uses it: a name that is no user name stops the host at the
# check; one that is, here of no account, gets past it to the look-up. One dry run for the table,
# as JSON so that a name may hold any character. The first host fails as a canary would, and the
# dry run goes on to every other host.
"$python" - "$work/names.json" "$work/injected" <<'PY'
import json, sys
names, injected = sys.argv[1], sys.argv[2]
rejected = ["root; touch %s;" % injected, "$(touch %s)" % injected, "-labtech", "Labtech", "lab tech",
            "labtech\n", "lab$tech", "", "a" * 33, 1001]
accepted = ["lab_tech-1", "_svc", "machine$", "a" * 32]
hosts = {"name-%s-%d" % (kind, i): {"olbra_user": name}
         for kind, table in (("rejected", rejected), ("accepted", accepted)) for i, name in enumerate(table)}
local = {"ansible_connection": "local", "ansible_python_interpreter": sys.executable}
json.dump({"olbra_workstations": {"hosts": hosts, "vars": local}}, open(names, "w"))
PY
play_on "$work/names.json" "$work/names.log" --check
for host in $("$python" -c 'import json, sys; print(*json.load(open(sys.argv[1]))["olbra_workstations"]["hosts"])' "$work/names.json"); do
  case "$host" in
    name-rejected-*) stop='Check olbra_user: olbra_user .+ is no user name .+' ;;
    *) stop='Look up olbra_user on the host: .+' ;;
  esac
  check "olbra_user of $host: the summary line says where the host stopped" \
    summary_is "$work/names.log" "$host" "unknown \\| $stop \\| reason not run \\| backup - \\| exit -"
done
check "no name ran anything ($injected was not made)" test ! -e "$injected"

# The first run as root.
play "$work/first.log"
rc=$?
check "the first run fails, for the hosts that cannot be patched (exit $rc)" test "$rc" -ne 0
check "the package is installed" installed
check_run "$work/first.log" "the first run" "$applied_with_backup" patched
check "the first run: ws-normal's turn changed it" apply_changed "$work/first.log" ws-normal
check "the first run: ws-patched's turn did not change it" not apply_changed "$work/first.log" ws-patched
check_patched "the first run"
first_folder="$(run_folder_of "$work/first.log")"
check_backup "$work/first.log" "$first_folder" "$dump_before"
check "the saved report says applied" report_says "$first_folder" ws-normal state '"applied"'
check "the saved report's outcome is success" report_says "$first_folder" ws-normal outcome '"Patch successfully applied."'
check "the saved report says changed" report_says "$first_folder" ws-normal changed true
check "ws-patched's report names the path as written" report_says "$first_folder" ws-patched database "$("$python" -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$patched")"
check "the summary has ws-busy's two attempts" row_says "$first_folder" ws-busy attempts 2
check "the summary names ws-normal's backup" row_says "$first_folder" ws-normal backup_sha256 "\"$(backup_of "$work/first.log")\""
check "the databases of the other hosts are as they were" test "$(others)" = "$others_before"
check "the first run's summary.json names who, where, when, with what" "$python" - "$first_folder" "$inventory" \
  "$version" "$sha256" "$(hostname)" "$(ansible --version | sed -n '1s/.*core \([0-9.]*\).*/\1/p')" <<'PY'
import json, re, sys
folder, inventory, version, sha256, controller, ansible = sys.argv[1:7]
s = json.load(open(folder + "/summary.json"))
time = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\Z")
want = {"operator": "root", "controller": controller, "ansible_version": ansible, "inventory": [inventory],
        "limit": "", "package_version": version, "package_sha256": sha256, "complete": True}
bad = {k: s.get(k) for k, v in want.items() if s.get(k) != v}
bad.update({k: s.get(k) for k in ("started", "ended") if not time.match(str(s.get(k)))})
rows = {h["host"]: h for h in s["hosts"]}
for host in ("ws-normal", "ws-patched", "ws-missing"):
    row = rows[host]
    if not (time.match(str(row.get("started"))) and time.match(str(row.get("ended")))
            and s["started"] <= row["started"] <= row["ended"] <= s["ended"] and row.get("outcome")):
        bad[host] = row
    if "audit" not in row or not (row["audit"] is None or isinstance(row["audit"], str)):
        bad[host + " audit"] = row.get("audit")
# The "before" is the database as the run found it, not as it left it.
history = [c for c in rows["ws-normal"]["changes"] if c["what"] == "history"]
if history != [{"what": "history", "before": "no row names the patch", "after": "a row names the patch (one added)"}]:
    bad["history"] = history
if rows["ws-normal"]["state_before"] != "not applied" or rows["ws-normal"]["state"] != "applied":
    bad["state"] = (rows["ws-normal"]["state_before"], rows["ws-normal"]["state"])
sys.exit("unexpected: %r" % bad if bad else 0)
PY

# The second run changes nothing anywhere, and keeps its reports in a folder of its own.
sum_after="$(sha256sum <"$database")"
backups_after="$(ls "$work/backups/$user")"
first_summary="$(sha256sum "$first_folder"/summary.*)"
play "$work/second.log"
rc=$?
check "the second run fails for the same hosts (exit $rc)" test "$rc" -ne 0
check_run "$work/second.log" "the second run" "$applied_without_backup" 'already applied'
for host in "${hosts[@]}"; do
  check "the second run: $host has changed=0 in the recap" recap_is "$work/second.log" "$host" changed 0
done
check "the second run changed no database" unchanged "$sum_after"
check "the second run made no backup" test "$(ls "$work/backups/$user")" = "$backups_after"
second_folder="$(run_folder_of "$work/second.log")"
check "the second run's report says unchanged" report_says "$second_folder" ws-normal changed false
patch_runs=("$work/reports"/*-patch-*)
check "the two runs kept two report folders beside the dry runs' ($first_folder, $second_folder)" \
  test -n "$first_folder" -a -n "$second_folder" -a "$first_folder" != "$second_folder" \
  -a "$(dirname "$second_folder")" = "$work/reports" -a "${#patch_runs[@]}" -eq 2
for folder in "$first_folder" "$second_folder"; do
  check "$(basename "$folder") has one summary as CSV and JSON and a report per host that ran" \
    test "$(cd "$folder" && printf '%s ' *)" = "summary.csv summary.json ws-busy.json ws-missing.json ws-newer.json ws-normal.json ws-patched.json "
done
check "the first run's summary was not overwritten" test "$(sha256sum "$first_folder"/summary.*)" = "$first_summary"
check "the report folders are the controller user's alone" test "$(stat -c %a "$first_folder")" = 700

# A dry run with the package installed asks the installed command: nothing to do where the patch
# is there, no change counted anywhere. The package is neither copied nor unpacked: the folder it
# would go to does not exist, and a host that tried would stop there.
play "$work/check-applied.log" --check -e "olbra_host_temp_dir=$work/no-such-folder"
for host in ws-normal ws-patched; do
  check "a dry run after the patch: $host's summary line says nothing to do" \
    summary_is "$work/check-applied.log" "$host" 'applied \| dry run: nothing to do \| reason - \| backup - \| exit 0'
done
check "a dry run after the patch: ws-newer is superseded" summary_is "$work/check-applied.log" ws-newer \
  'superseded \| dry run: superseded: .+ \| reason newer \| backup - \| exit 8'
for host in "${hosts[@]}"; do
  check "a dry run after the patch: $host has changed=0 and failed=${fails[$host]}" \
    test "$(recap_of "$work/check-applied.log" "$host" changed) $(recap_of "$work/check-applied.log" "$host" failed)" = "0 ${fails[$host]}"
done
check "a dry run after the patch copies and unpacks nothing" not grep -q 'no-such-folder' "$work/check-applied.log"
check "the dry run after the patch changed no database" unchanged "$sum_after"

# A canary that fails stops the batch after it: the host listed second is never reached.
demo "$work/data/untouched.mdb"
small_inventory "$work/canary.ini" "ws-missing=$work/data/missing.mdb" "ws-later=$work/data/untouched.mdb"
untouched="$(sha256sum <"$work/data/untouched.mdb")"
play_on "$work/canary.ini" "$work/canary.log"
rc=$?
check "a failing canary fails the play (exit $rc)" test "$rc" -ne 0
check "the failing canary has its summary line" summary_is "$work/canary.log" ws-missing "${expected[ws-missing]}"
check "the host after the failing canary is not reached" not grep -q 'ws-later\]' "$work/canary.log"
check "the database after the failing canary is unchanged" test "$(sha256sum <"$work/data/untouched.mdb")" = "$untouched"
check "the run's summary lists the host after the failing canary as not reached" \
  test "$(results_of "$(run_folder_of "$work/canary.log")")" = "ws-missing=missing/failed ws-later=not reached/ok"

# --- The fleet's policy over batches ---------------------------------------------------------------
# Batches of 1, 2 and the rest: a superseded canary, then a host held busy past its retries beside
# one that can be patched, then one more. By default the busy host stops the batches after its
# own; a failure percentage of 50 lets the last batch go on; superseded counted as a failure stops
# the run at the canary. Each case: the extra variables, the results in the run's summary.
small_inventory "$work/policy.ini" "p-newer=$work/data/p-newer.mdb" "p-busy=$busy" \
  "p-a=$work/data/p-a.mdb" "p-b=$work/data/p-b.mdb"
newer_demo "$work/data/p-newer.mdb"
policy_cases=(
  'default|{}|p-newer=superseded/ok p-busy=busy/failed p-a=patched/ok p-b=not reached/ok'
  'failure percentage 50|{"olbra_max_fail_percentage": 50}|p-newer=superseded/ok p-busy=busy/failed p-a=patched/ok p-b=patched/ok'
  'superseded fails|{"olbra_newer_fails": true}|p-newer=superseded/failed p-busy=not reached/ok p-a=not reached/ok p-b=not reached/ok'
)
for case in "${policy_cases[@]}"; do
  IFS='|' read -r what vars want <<<"$case"
  demo "$work/data/p-a.mdb"
  demo "$work/data/p-b.mdb"
  log="$work/policy-${what// /-}.log"
  play_on "$work/policy.ini" "$log" -e '{"olbra_serial": [1, 2, "100%"]}' -e "$vars"
  check "policy, $what: the run's summary ($(results_of "$(run_folder_of "$log")"))" \
    test "$(results_of "$(run_folder_of "$log")")" = "$want"
  newer_fails=0
  [[ "$want" == *p-newer=superseded/failed* ]] && newer_fails=1
  check "policy, $what: p-newer is superseded on its summary line" \
    summary_is "$log" p-newer 'superseded \| .+ \| reason newer \| backup - \| exit 8'
  check "policy, $what: p-newer has failed=$newer_fails ignored=$((1 - newer_fails)) in the recap" \
    test "$(recap_of "$log" p-newer failed) $(recap_of "$log" p-newer ignored)" = "$newer_fails $((1 - newer_fails))"
  for host in p-a p-b; do
    if [[ "$want" == *"$host=patched"* ]]; then
      check "policy, $what: $host's database carries the patch" carries_patch "$work/data/$host.mdb"
    else
      check "policy, $what: $host's database is untouched" not carries_patch "$work/data/$host.mdb"
    fi
  done
  if [[ "$want" == *p-busy=busy/failed* ]]; then
    check "policy, $what: p-busy has failed=1 in the recap" recap_is "$log" p-busy failed 1
  fi
  if [[ "$want" == *'p-b=not reached'* && "$want" == *p-busy=busy* ]]; then
    check "policy, $what: the run says why it stops after the second batch" \
      grep -q '"msg": "The roll-out stops after this batch: 1 of its 2 hosts failed, more than olbra_max_fail_percentage (0 %) allows."' "$log"
  fi
done

# --- Busy, then free ---------------------------------------------------------------------------
# Another program holds the database until the first attempt has given up: the second gets in.
once="$work/data/once.mdb"
demo "$once"
check "another program holds $once locked until the command has tried once" hold "$once" "$once"
small_inventory "$work/once.ini" "ws-once=$once"
play_on "$work/once.ini" "$work/once.log" -e olbra_busy_retries=2 -e olbra_busy_delay=2
check "busy, then free: the host is patched on the second attempt" summary_is "$work/once.log" ws-once \
  'applied \| Patch successfully applied\. \(after 2 attempts\) \| reason - \| backup [0-9a-f]{64} \| exit 0'
check "busy, then free: the lock was let go after the first attempt" test -e "$work/locked.released"
check "busy, then free: the host has failed=0" recap_is "$work/once.log" ws-once failed 0
check "busy, then free: the database carries the patch" carries_patch "$once"
check "busy, then free: the summary has the two attempts" row_says "$(run_folder_of "$work/once.log")" ws-once attempts 2

# --- Another version of the package installed ------------------------------------------------------
# A later version is as good as this one: nothing installed, the patch applied with it. An earlier
# one is replaced. The packages are this one with another version in DEBIAN/control.
rebuild() {  # rebuild VERSION: this package as VERSION, in the temporary folder; prints its path
  local tree="$work/rebuild-$1" file="$work/${name}_$1_amd64.deb"
  rm -rf "$tree" && dpkg-deb -R "$deb" "$tree" && sed -i "s/^Version: .*/Version: $1/" "$tree/DEBIAN/control" \
    && dpkg-deb -b "$tree" "$file" >/dev/null && echo "$file"
}
last="${version##*.}"
later="${version%.*}.$((last + 1))"
earlier="${version%.*}.$((last - 1))"
# Each case: the version installed before, the version after, the dry run's words before the
# writes, what the run did with the package.
version_cases=(
  "later|$later|$later||none"
  "earlier|$earlier|$version|would replace ${earlier//./\\.} with $re_version; |upgrade"
)
for case in "${version_cases[@]}"; do
  IFS='|' read -r what other after forecast install <<<"$case"
  file="$(rebuild "$other")"
  check "the $what version $other is built" test -f "$file"
  apt_get install -y -qq --allow-downgrades "$file" >"$work/apt-$what.log" 2>&1
  check "the $what version $other is installed" test "$(installed_version)" = "$other"
  demo "$work/data/ver.mdb"
  small_inventory "$work/ver.ini" "ws-ver=$work/data/ver.mdb"
  play_on "$work/ver.ini" "$work/ver-check-$what.log" --check
  check "$what version installed: the dry run's summary line" summary_is "$work/ver-check-$what.log" ws-ver \
    "not applied \\| dry run: $forecast$writes \\| reason - \\| backup - \\| exit 4"
  play_on "$work/ver.ini" "$work/ver-$what.log"
  check "$what version installed: the host is patched" summary_is "$work/ver-$what.log" ws-ver "$applied_with_backup"
  check "$what version installed: the summary's package action is $install" \
    row_says "$(run_folder_of "$work/ver-$what.log")" ws-ver package_action "\"$install\""
  check "$what version installed: $after is installed after the run" test "$(installed_version)" = "$after"
  check "$what version installed: the database carries the patch" carries_patch "$work/data/ver.mdb"
done

# --- Purged after the patch --------------------------------------------------------------------------
# From a host without the package: installed, the patch applied, the package purged.
apt_get purge -y -qq "$name" >/dev/null 2>&1
demo "$work/data/purge.mdb"
small_inventory "$work/purge.ini" "ws-purge=$work/data/purge.mdb"
play_on "$work/purge.ini" "$work/purge-check.log" --check -e olbra_purge=true
check "purge: the dry run says it would purge" summary_is "$work/purge-check.log" ws-purge \
  "not applied \\| dry run: would install $re_version; $writes; then purge the package \\| reason - \\| backup - \\| exit 4"
play_on "$work/purge.ini" "$work/purge.log" -e olbra_purge=true
check "purge: the host is patched and the package purged" summary_is "$work/purge.log" ws-purge \
  'applied \| Patch successfully applied\. The package was purged\. \| reason - \| backup [0-9a-f]{64} \| exit 0'
check "purge: the package is not installed" not installed
check "purge: the database carries the patch" carries_patch "$work/data/purge.mdb"
check "purge: the summary says purge" row_says "$(run_folder_of "$work/purge.log")" ws-purge package_action '"install; purge"'
play_on "$work/purge.ini" "$work/purge-again.log" -e olbra_purge=true
check "purge, run again: nothing installed or purged, changed=0 failed=0" \
  test "$(recap_of "$work/purge-again.log" ws-purge changed) $(recap_of "$work/purge-again.log" ws-purge failed)" = "0 0"
check "purge, run again: nothing was installed or purged" \
  row_says "$(run_folder_of "$work/purge-again.log")" ws-purge package_action '"none"'
check "purge, run again: the package is not installed" not installed

# --- Through sudo from an account that is not root -----------------------------------------------
# The workstations as they were before the first run, the package gone again; the account reads
# the playbook and the package from copies, as the clone may sit in a folder it cannot enter.
apt_get purge -y -qq "$name" >/dev/null 2>&1
check "the package is purged before the run through sudo" not installed
demo "$database"
chown "$user:" "$database"
rm -rf "$work/backups"
useradd --home-dir "$work/deployer" --create-home --shell /bin/sh "$deployer" || exit 1
echo "$deployer ALL=(ALL) NOPASSWD: ALL" >"/etc/sudoers.d/$deployer"
chmod 0440 "/etc/sudoers.d/$deployer"
mkdir -p "$work/copy/package"
cp -r "$root/deploy/ansible" "$work/copy/ansible"
rm -rf "$work/copy/ansible/reports"
cp "$deb" "$work/copy/package/"
as_deployer() {  # as_deployer LOG [ARGS...]: runs the playbook's copy as the account, which becomes root with sudo
  local log="$1" start=$SECONDS
  shift
  local own="$work/deployer/ansible"
  (cd "$work/deployer" && runuser -u "$deployer" -- env HOME="$work/deployer" ANSIBLE_HOME="$own" \
    ANSIBLE_LOCAL_TEMP="$own/tmp" ANSIBLE_REMOTE_TEMP="$own/remote-tmp" XDG_CACHE_HOME="$own/cache" \
    ansible-playbook -i "$inventory" "$work/copy/ansible/patch-fleet.yml" \
    -e "olbra_package=$work/copy/package/$(basename "$deb")" -e "olbra_package_sha256=$sha256" "$@") >"$log" 2>&1
  local rc=$?
  sed 's/^/  | /' "$log"
  echo "$(basename "$log"): exit $rc, $((SECONDS - start)) s"
  return $rc
}
# A report folder the account cannot write stops the run before any host is touched.
install -d -m 0755 "$work/root-only"
sum_before="$(sha256sum <"$database")"
as_deployer "$work/unwritable.log" -e "olbra_report_dir=$work/root-only/reports"
rc=$?
check "a report folder that cannot be written fails the run (exit $rc)" test "$rc" -ne 0
check "the run says the reports cannot be written, before any host is touched" grep -q \
  "The reports of this run cannot be written under $work/root-only/reports (.*): set olbra_report_dir to a folder the controller's user may write. No host was touched." \
  "$work/unwritable.log"
check "no host was asked anything" not reached "$work/unwritable.log" "$host_task"
check "nothing was installed" not installed
check "no database was changed" unchanged "$sum_before"

as_deployer "$work/sudo.log"
rc=$?
check "the run through sudo fails for the same hosts (exit $rc)" test "$rc" -ne 0
check "the run through sudo installed the package" installed
check_run "$work/sudo.log" "the run through sudo" "$applied_with_backup" patched
check "the run through sudo: ws-normal's turn changed it" apply_changed "$work/sudo.log" ws-normal
check_patched "the run through sudo"
sudo_folder="$(run_folder_of "$work/sudo.log")"
check "the run through sudo keeps its reports under the account's ~/.local/state ($sudo_folder)" \
  test "$(dirname "$sudo_folder")" = "$work/deployer/.local/state/$name/reports" -a -f "$sudo_folder/summary.json"
check "the run through sudo keeps nothing beside the playbook" test ! -e "$work/copy/ansible/reports"
check "the reports belong to the account" test "$(stat -c %U "$sudo_folder/ws-normal.json")" = "$deployer"
check_backup "$work/sudo.log" "$sudo_folder" "$dump_before"

# --- The way back ------------------------------------------------------------------------------------
# From the report folder of the run through sudo: ws-normal gets its copy back; ws-patched's report
# names none, so it is left alone. Where the command cannot restore yet, the play says so.
restore() {  # restore LOG [ARGS...]: the account restores ws-normal and ws-patched from the run through sudo
  as_deployer "$@" -e olbra_mode=restore --limit ws-normal,ws-patched
}
if "$name" --help | grep -q -- '--restore'; then
  # A database partly patched (a value changed by hand since): the restore's dry run says what
  # --restore would say, refused, and fails the host.
  query 'UPDATE NHBASE SET RES = 100 WHERE ID = 1'
  restore "$work/restore-partly.log" --check -e "olbra_restore_from=$sudo_folder" --limit ws-normal
  check "the restore's dry run refuses a partly applied database" summary_is "$work/restore-partly.log" ws-normal \
    'partly applied \| dry run: refused: .+ \| reason not restorable \| backup [0-9a-f]{64} \| exit 8'
  check "the restore's dry run of a partly applied database: failed=1 changed=0" \
    test "$(recap_of "$work/restore-partly.log" ws-normal failed) $(recap_of "$work/restore-partly.log" ws-normal changed)" = "1 0"
  query 'UPDATE NHBASE SET RES = 4 WHERE ID = 1'
  sum_patched="$(sha256sum <"$database")"
  restore "$work/restore-check.log" --check -e "olbra_restore_from=$sudo_folder"
  check "the restore's dry run says it would restore ws-normal's copy" summary_is "$work/restore-check.log" ws-normal \
    "applied \\| dry run: would restore $work/backups/$user/.+\\.mdb \\| reason - \\| backup $(backup_of "$work/sudo.log") \\| exit 4"
  check "the restore's dry run changed nothing" test "$(sha256sum <"$database")" = "$sum_patched"
  check "the restore's dry run counts ws-normal as changed, ws-patched not" \
    test "$(recap_of "$work/restore-check.log" ws-normal changed) $(recap_of "$work/restore-check.log" ws-patched changed)" = "1 0"
  # A report whose checksum is not the copy's: refused, the database as it was.
  "$python" -c '
import json, sys
report = json.load(open(sys.argv[1]))
report["backup"]["sha256"] = "0" * 64
json.dump(report, open(sys.argv[2], "w"))' "$sudo_folder/ws-normal.json" "$work/tampered.json"
  restore "$work/restore-tampered.log" -e "olbra_restore_from=$work/tampered.json" --limit ws-normal
  check "a copy whose checksum differs from the report's is refused" summary_is "$work/restore-tampered.log" ws-normal \
    '[a-z ]+ \| .+ \| reason [-a-z ]+ \| backup 0{64} \| exit (6|8|11)'
  check "the refused restore left the database as it was" test "$(sha256sum <"$database")" = "$sum_patched"
  restore "$work/restore.log" -e "olbra_restore_from=$sudo_folder"
  check "ws-normal is restored" summary_is "$work/restore.log" ws-normal \
    "[a-z ]+ \\| .+ \\| reason - \\| backup $(backup_of "$work/sudo.log") \\| exit 0"
  check "ws-patched has nothing to restore" summary_is "$work/restore.log" ws-patched \
    'unknown \| nothing to restore: the report names no backup \| reason - \| backup - \| exit -'
  check "the restored database holds the rows it had before the patch" test "$(query .dump)" = "$dump_before"
  check "the restored database still belongs to $user" test "$(stat -c %U "$database")" = "$user"
  # Run again, the restore finds the database already holding the copy: done, nothing changed.
  restored_sum="$(sha256sum <"$database")"
  restore "$work/restore-again.log" -e "olbra_restore_from=$sudo_folder"
  check "restoring again: ws-normal already holds the copy" summary_is "$work/restore-again.log" ws-normal \
    '[a-z ]+ \| already restored: nothing written \| reason - \| backup [0-9a-f]{64} \| exit 0'
  for host in ws-normal ws-patched; do
    check "restoring again: $host has changed=0 failed=0" \
      test "$(recap_of "$work/restore-again.log" "$host" changed) $(recap_of "$work/restore-again.log" "$host" failed)" = "0 0"
  done
  check "restoring again left the database as it was" test "$(sha256sum <"$database")" = "$restored_sum"
else
  echo "SKIPPED: restoring a copy: $name $(installed_version) lists no --restore in --help yet;" \
    "these checks run by themselves once it does"
  restore "$work/restore.log" -e "olbra_restore_from=$sudo_folder"
  check "without --restore the play says the command cannot restore" summary_is "$work/restore.log" ws-normal \
    "unknown \\| Check that the command can restore: $name $re_version has no --restore --dry-run: .+ \\| reason not run \\| backup [0-9a-f]{64} \\| exit -"
  check "without --restore nothing was changed" carries_patch "$database"
fi
check "the restore run kept a summary of its own" test "$(run_folder_of "$work/restore.log")" != "$sudo_folder"

# Without pipelining, the module reaches the host as a temporary file: sudo to the workstation's
# user would need ACLs on this machine to read it, but the play becomes root alone and its module
# switches to that user itself, so the run works as with pipelining, ACLs or not.
as_deployer "$work/no-pipelining.log" --check --limit ws-normal -e ansible_pipelining=false
rc=$?
check "without pipelining the run through sudo works (exit $rc)" test "$rc" -eq 0
check "without pipelining ws-normal is asked as its user" summary_is "$work/no-pipelining.log" ws-normal \
  '[a-z ]+ \| dry run: (nothing to do|would write .+) \| reason - \| backup - \| exit (0|4)'

apt_get purge -y -qq "$name" >/dev/null 2>&1
check "the package is purged" not installed

echo "ci-playbook.sh: $((SECONDS - started)) s"
summary
