#!/usr/bin/env bash
# CI: runs deploy/ansible/patch-fleet.yml against this machine under several host names, all with
# the local connection, each one a workstation in its own condition: a user whose settings name a
# database the patch has not reached (the canary, first), a database patched before at a path
# with "$HOME" and a space in it, a newer database, a missing one, one another program holds
# locked past the program's wait, and an olbra_user that is no user name. The play runs as root
# from a folder the workstation user may not enter, twice (the second run must change nothing),
# then through sudo from an account that is not root, once as shipped and once without
# pipelining, which must fail the way it did before the play turned it on. Dry runs, a canary
# that fails, and ansible-lint too. Each host's summary line, the recap and the databases are
# checked. It installs on this machine, so it is no CTest test. On the way out, even after a
# failed check, the lock holder is stopped, the package purged, the users, their sudo rule and the
# temporary folder removed.
# The package is the one tools/package.sh made and lintian passed last in build-package/ (or
# $PACKAGE_BUILD_DIR), in CI the one tools/ci-package.sh built and checked; it is built here only
# when there is none, or when a file of the tree is newer than it.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=ci-lib.sh
source "$root/tools/ci-lib.sh"
playbook="$root/deploy/ansible/patch-fleet.yml"
reason='Patch NH0108-NH PRO-Negative N. gonorrhoeae Update'
python=/usr/bin/python3

bash "$root/tools/install-deps.sh" package || exit 1

work="$(mktemp -d)"
chmod 755 "$work"  # the users' homes are inside
user="olbraci$$"      # the workstation's user, whose settings name the database
deployer="olbradep$$" # the account that runs the play through sudo
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  installed && apt-get purge -y -qq "$name" >/dev/null
  rm -f "/etc/sudoers.d/$deployer"
  local account
  for account in "$user" "$deployer"; do
    id "$account" >/dev/null 2>&1 && userdel "$account"
  done
  rm -rf "$work"
}
trap cleanup EXIT

not() { ! "$@"; }

if installed; then
  echo "Purging the $name already installed here"
  apt-get purge -y -qq "$name" >/dev/null || exit 1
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

# --- The workstations -------------------------------------------------------------------------
# The workstation's user: a home with the settings file that names the product database, and the
# user's other databases beside it, in a folder the user may write.
home="$work/home"
database="$home/data/OLBRAData.mdb"
useradd --home-dir "$home" --no-create-home --shell /bin/sh "$user" || exit 1
mkdir -p "$home/.config" "$home/data" "$work/data"
printf '[ZRVData]\nDataPath=%s\n' "$database" >"$home/.config/OLBRA.ini"
demo() { sqlite3 "$1" <"$root/demo/OLBRAData.sql"; }  # demo FILE: a database the patch has not reached
demo "$database"
demo "$home/data/newer.mdb"
sqlite3 "$home/data/newer.mdb" "UPDATE Panels SET DBVersion = '2.09' WHERE panelcode = 'NH'"
chown -R "$user:" "$home"
# Patched before, by the package's own program, at a path the play must pass on as written.
patched="$work/data/\$HOME/patched db.mdb"
mkdir -p "$(dirname "$patched")" "$work/unpacked"
demo "$patched"
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/$name" --apply --database "$patched" >"$work/prepatch.log" 2>&1 \
  || { echo "FAILED: patching $patched beforehand"; cat "$work/prepatch.log"; exit 1; }
# Held by another program for as long as the play runs, with a lock no reader gets past.
busy="$work/data/busy.mdb"
demo "$busy"
"$python" -c '
import sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute("BEGIN EXCLUSIVE")
open(sys.argv[2], "w").close()
time.sleep(900)
' "$busy" "$work/locked" &
holder=$!
for _ in $(seq 100); do [ -e "$work/locked" ] && break; sleep 0.1; done
check "another program holds $busy locked" test -e "$work/locked"
injected="$work/injected"

# ws-normal comes first: it is the canary batch of one, which installs the package.
inventory="$work/inventory.ini"
cat >"$inventory" <<INI
[olbra_workstations]
ws-normal olbra_user=$user
ws-patched "olbra_database=$patched"
ws-newer olbra_user=$user olbra_database=$home/data/newer.mdb
ws-missing olbra_user=$user olbra_database=$home/data/missing.mdb
ws-busy olbra_database=$busy
ws-baduser "olbra_user=root; touch $injected;"

[olbra_workstations:vars]
ansible_connection=local
ansible_python_interpreter=$python
# From the inventory, as a fleet's would be: the play's defaults must not outrank it.
olbra_backup_dir=$work/backups
INI
hosts=(ws-normal ws-patched ws-newer ws-missing ws-busy ws-baduser)

# What each host's summary line must say after a run, as an extended regular expression after
# "HOST: ", and whether the host fails. ws-normal's backup is checked by applied_with_backup.
declare -A expected fails
expected[ws-patched]='applied \| Patch successfully applied\. \| reason - \| backup - \| exit 0'
expected[ws-newer]='[a-z ]+ \| .+ \| reason newer \| backup - \| exit 8'
expected[ws-missing]='unknown \| .+ \| reason missing \| backup - \| exit 1'
expected[ws-busy]='[a-z ]+ \| .+ \| reason busy \| backup - \| exit 9'
expected[ws-baduser]='unknown \| Check olbra_user: olbra_user .+ is no user name .+ \| reason not run \| backup - \| exit -'
fails=([ws-normal]=0 [ws-patched]=0 [ws-newer]=1 [ws-missing]=1 [ws-busy]=1 [ws-baduser]=1)
applied_with_backup='applied \| Patch successfully applied\. \| reason - \| backup [0-9a-f]{64} \| exit 0'
applied_without_backup='applied \| Patch successfully applied\. \| reason - \| backup - \| exit 0'

# --- Running the play and reading its output --------------------------------------------------
# Ansible's own files go to the temporary folder; the user's settings alone name the database.
unset XDG_CONFIG_HOME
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
  ansible-playbook -i "$hosts_file" "$playbook" -e "olbra_package=$deb" \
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
apply_changed() {  # apply_changed LOG HOST: the apply task reported "changed" for the host
  sed -n '/^TASK \[Apply the patch\]/,/^TASK /p' "$1" | grep -q "^changed: \\[$2\\]"
}
# check_run LOG WHAT NORMAL: every host's summary line and failed count as expected, ws-normal's
# summary matching NORMAL.
check_run() {
  local log="$1" what="$2" host pattern
  for host in "${hosts[@]}"; do
    pattern="${expected[$host]:-$3}"
    check "$what: $host's summary line ($(summary_of "$log" "$host"))" summary_is "$log" "$host" "$pattern"
    check "$what: $host has failed=${fails[$host]} in the recap" test "$(recap_of "$log" "$host" failed)" = "${fails[$host]}"
  done
  check "$what: $injected was not made" test ! -e "$injected"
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
others() {  # others: the checksums of the databases the play must leave as they are
  sha256sum "$home/data/newer.mdb" "$patched" "$busy"
}
unchanged() {  # unchanged NORMAL: those databases as they were, ws-normal's with the checksum NORMAL
  test "$(others)" = "$others_before" && test "$(sha256sum <"$database")" = "$1"
}

# --- The checks ---------------------------------------------------------------------------------
check "ansible-playbook --syntax-check" ansible-playbook -i "$inventory" --syntax-check "$playbook"
check "ansible-lint passes" ansible-lint --nocolor "$playbook"

# A dry run on workstations without the package: nothing is installed or changed; only the host
# with the bad user name fails.
rows_before="$(history_rows)"
dump_before="$(query .dump)"
sum_before="$(sha256sum <"$database")"
others_before="$(others)"
play "$work/check.log" --check
rc=$?
check "the dry run fails for the bad user name alone (exit $rc)" test "$rc" -ne 0
for host in "${hosts[@]}"; do
  want=0
  [ "$host" = ws-baduser ] && want=1
  check "the dry run: $host has failed=$want in the recap" test "$(recap_of "$work/check.log" "$host" failed)" = "$want"
done
check "the dry run installed nothing" not installed
check "the dry run changed no database" unchanged "$sum_before"
check "the dry run's summary line says the state is unknown, the package not installed" \
  summary_is "$work/check.log" ws-normal 'unknown \| the package is not installed: nothing to ask \| reason - \| backup - \| exit -'

# olbra_user is checked before anything uses it: a name that is no user name stops the host at the
# check; one that is, here of no account, gets past it to the look-up. One dry run for the table,
# in one batch, as JSON so that a name may hold any character.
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
play_on "$work/names.json" "$work/names.log" --check -e '{"olbra_serial": ["100%"]}'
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
check_run "$work/first.log" "the first run" "$applied_with_backup"
check "the first run: ws-normal's apply task changed" apply_changed "$work/first.log" ws-normal
check "the first run: ws-patched's apply task did not change" not apply_changed "$work/first.log" ws-patched
check_patched "the first run"
check_backup "$work/first.log" "$work/reports" "$dump_before"
check "the saved report says applied" report_says "$work/reports" ws-normal state '"applied"'
check "the saved report's outcome is success" report_says "$work/reports" ws-normal outcome '"Patch successfully applied."'
check "the saved report says changed" report_says "$work/reports" ws-normal changed true
check "ws-patched's report names the path as written" report_says "$work/reports" ws-patched database "$("$python" -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$patched")"
check "the databases of the other hosts are as they were" test "$(others)" = "$others_before"

# The second run changes nothing anywhere.
sum_after="$(sha256sum <"$database")"
backups_after="$(ls "$work/backups/$user")"
play "$work/second.log"
rc=$?
check "the second run fails for the same hosts (exit $rc)" test "$rc" -ne 0
check_run "$work/second.log" "the second run" "$applied_without_backup"
for host in "${hosts[@]}"; do
  check "the second run: $host has changed=0 in the recap" test "$(recap_of "$work/second.log" "$host" changed)" = 0
done
check "the second run changed no database" unchanged "$sum_after"
check "the second run made no backup" test "$(ls "$work/backups/$user")" = "$backups_after"
check "the second run's report says unchanged" report_says "$work/reports" ws-normal changed false

# A dry run with the package installed asks for the status, changes nothing, and fails where
# --apply would.
play "$work/check-applied.log" --check
check "a dry run after the patch: ws-normal's summary line says applied" \
  summary_is "$work/check-applied.log" ws-normal 'applied \| dry run: the status only \| reason - \| backup - \| exit 0'
for host in ws-newer ws-missing ws-busy; do
  check "a dry run after the patch: $host has failed=1" test "$(recap_of "$work/check-applied.log" "$host" failed)" = 1
done
check "the dry run after the patch changed no database" unchanged "$sum_after"

# A canary that fails stops the batch after it: the host listed second is never reached.
demo "$work/data/untouched.mdb"
cat >"$work/canary.ini" <<INI
[olbra_workstations]
ws-missing olbra_database=$work/data/missing.mdb
ws-later olbra_database=$work/data/untouched.mdb
[olbra_workstations:vars]
ansible_connection=local
ansible_python_interpreter=$python
olbra_backup_dir=$work/backups
INI
untouched="$(sha256sum <"$work/data/untouched.mdb")"
play_on "$work/canary.ini" "$work/canary.log"
rc=$?
check "a failing canary fails the play (exit $rc)" test "$rc" -ne 0
check "the failing canary has its summary line" summary_is "$work/canary.log" ws-missing "${expected[ws-missing]}"
check "the host after the failing canary is not reached" not grep -q ws-later "$work/canary.log"
check "the database after the failing canary is unchanged" test "$(sha256sum <"$work/data/untouched.mdb")" = "$untouched"

# --- Through sudo from an account that is not root -----------------------------------------------
# The workstations as they were before the first run, the package gone again; the account reads
# the playbook and the package from copies, as the clone may sit in a folder it cannot enter.
apt-get purge -y -qq "$name" >/dev/null 2>&1
check "the package is purged before the run through sudo" not installed
rm -f "$database"
demo "$database"
chown "$user:" "$database"
rm -rf "$work/backups" "$work/reports"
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
    -e "olbra_package=$work/copy/package/$(basename "$deb")" -e "olbra_report_dir=$work/deployer/reports" \
    "$@") >"$log" 2>&1
  local rc=$?
  sed 's/^/  | /' "$log"
  echo "$(basename "$log"): exit $rc, $((SECONDS - start)) s"
  return $rc
}
as_deployer "$work/sudo.log"
rc=$?
check "the run through sudo fails for the same hosts (exit $rc)" test "$rc" -ne 0
check "the run through sudo installed the package" installed
check_run "$work/sudo.log" "the run through sudo" "$applied_with_backup"
check "the run through sudo: ws-normal's apply task changed" apply_changed "$work/sudo.log" ws-normal
check_patched "the run through sudo"
check_backup "$work/sudo.log" "$work/deployer/reports" "$dump_before"

# Without pipelining, sudo from that account to the workstation's user needs ACLs on this machine
# for the module's temporary files; without them the host fails with a summary line saying so.
if command -v setfacl >/dev/null; then
  echo "setfacl is installed here: the run without pipelining would pass, not checked"
else
  as_deployer "$work/no-pipelining.log" --check --limit ws-normal -e ansible_pipelining=false
  rc=$?
  check "without pipelining the run through sudo fails (exit $rc)" test "$rc" -ne 0
  check "without pipelining ws-normal's summary line tells why" summary_is "$work/no-pipelining.log" ws-normal \
    'unknown \| Apply the patch: Failed to set permissions on the temporary files .+ \| reason not run \| backup - \| exit -'
fi

apt-get purge -y -qq "$name" >/dev/null 2>&1
check "the package is purged" not installed

summary
