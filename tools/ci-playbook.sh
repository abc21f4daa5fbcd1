#!/usr/bin/env bash
# CI: runs deploy/ansible/patch-fleet.yml against this machine (local connection) the way a
# workstation is patched: a user whose settings file names a demo product database, the package
# copied and installed with apt, the patch applied as that user. Checks the database with sqlite3,
# then that a second run changes nothing and that a host whose patch fails fails the play.
# It installs on this machine, so it is no CTest test. On the way out, even after a failed check,
# the package is purged and the user and the temporary folder removed.
# The package is the one tools/package.sh made and lintian passed last in build-package/ (or
# $PACKAGE_BUILD_DIR), in CI the one tools/ci-package.sh built and checked; it is built here only
# when there is none, or when a file of the tree is newer than it.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=ci-lib.sh
source "$root/tools/ci-lib.sh"
playbook="$root/deploy/ansible/patch-fleet.yml"
reason='Patch NH0108-NH PRO-Negative N. gonorrhoeae Update'

bash "$root/tools/install-deps.sh" package || exit 1

work="$(mktemp -d)"
chmod 755 "$work"  # the test user's home is inside
user="olbraci$$"
cleanup() {
  installed && apt-get purge -y -qq "$name" >/dev/null
  id "$user" >/dev/null 2>&1 && userdel "$user"
  rm -f "/var/tmp/$(basename "${deb:-none}")"
  rm -rf "$work"
}
trap cleanup EXIT

contains() { grep -qF -- "$2" "$1"; }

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

# The workstation's user: a home with the settings file that names the product database.
home="$work/home"
database="$home/data/OLBRAData.mdb"
useradd --home-dir "$home" --no-create-home --shell /bin/sh "$user" || exit 1
mkdir -p "$home/.config" "$home/data"
printf '[ZRVData]\nDataPath=%s\n' "$database" >"$home/.config/OLBRA.ini"
sqlite3 "$database" <"$root/demo/OLBRAData.sql"
chown -R "$user:" "$home"
query() { sqlite3 "$database" "$1"; }
history_rows() { query "SELECT COUNT(*) FROM updates"; }
rows_before="$(history_rows)"

# root becomes the user with su, which needs no password for root and no sudo on the machine.
cat >"$work/inventory.ini" <<INI
[olbra_workstations]
localhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3 ansible_become_method=su olbra_user=$user
INI
# Ansible's own files go to the temporary folder; the user's settings alone name the database.
unset XDG_CONFIG_HOME
# The user the tasks become makes its own folders in the remote temp, as in /tmp; and the play runs
# from the temporary folder, which that user may enter, not from the clone, which may sit in a folder
# only root can enter.
export ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" \
  ANSIBLE_REMOTE_TEMP="$work/ansible/remote-tmp" ANSIBLE_NOCOLOR=1
install -d -m 0755 "$work/ansible"
install -d -m 1777 "$work/ansible/remote-tmp"
cd "$work" || exit 1
play() {  # play LOG [ARGS...]: runs the playbook with this run's package and report folder
  local log="$1"
  shift
  ansible-playbook -i "$work/inventory.ini" "$playbook" -e "olbra_package=$deb" \
    -e "olbra_report_dir=$work/reports" "$@" >"$log" 2>&1
  local rc=$?
  sed 's/^/  | /' "$log"
  return $rc
}
apply_step_unchanged() {  # apply_step_unchanged LOG: the apply task ended "ok", not "changed"
  grep -A1 -F 'TASK [Apply the patch' "$1" | grep -qF 'ok: [localhost]'
}
report_says() {  # report_says KEY VALUE: the host's saved JSON report has KEY = VALUE
  python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))[sys.argv[2]] != sys.argv[3])' \
    "$work/reports/localhost.json" "$1" "$2"
}

check "ansible-playbook --syntax-check" ansible-playbook -i "$work/inventory.ini" --syntax-check "$playbook"

# A dry run on a workstation without the package: nothing is installed or changed.
sum_before="$(sha256sum <"$database")"
check "a dry run (--check) succeeds" play "$work/check.log" --check
check "the dry run installed nothing" eval '! installed'
check "the dry run changed nothing in the database" test "$(sha256sum <"$database")" = "$sum_before"
check "the dry run's summary line says the state is unknown" contains "$work/check.log" "localhost: unknown |"

check "the playbook succeeds" play "$work/first.log"
check "the package is installed" installed
check "NHBASE ID 1 has PRO 98 and RES 4" test "$(query 'SELECT PRO, RES FROM NHBASE WHERE ID = 1')" = "98|4"
check "the NH panel has DBVersion 2.08" test "$(query "SELECT DBVersion FROM Panels WHERE panelcode = 'NH'")" = "2.08"
check "one history row was added" test "$(history_rows)" -eq $((rows_before + 1))
check "the last history row names the patch" \
  test "$(query 'SELECT Reason FROM updates WHERE rowid = (SELECT MAX(rowid) FROM updates)')" = "$reason"
check "the database still belongs to $user" test "$(stat -c %U "$database")" = "$user"
check "the saved report says applied" report_says state "applied"
check "the saved report's outcome is success" report_says outcome "Patch successfully applied."
check "the summary line says applied and successful" \
  contains "$work/first.log" "localhost: applied | Patch successfully applied. | exit 0"

check "a second run succeeds" play "$work/second.log"
check "the second run reports applied" report_says state "applied"
check "the second run adds no history row" test "$(history_rows)" -eq $((rows_before + 1))
check "the second run's apply step changed nothing" apply_step_unchanged "$work/second.log"

# A dry run with the package installed asks for the status and changes nothing.
sum_before="$(sha256sum <"$database")"
check "a dry run after the patch succeeds" play "$work/check-applied.log" --check
check "the dry run's summary line says applied" contains "$work/check-applied.log" "localhost: applied |"
check "the dry run changed nothing in the database" test "$(sha256sum <"$database")" = "$sum_before"

# A host where the patch cannot be applied must fail the play, with its summary line printed.
cat >>"$work/inventory.ini" <<INI
[olbra_workstations:vars]
olbra_database=$home/data/missing.mdb
INI
play "$work/missing.log"
rc=$?
check "a host whose database is missing fails the play (exit $rc)" test "$rc" -ne 0
check "that host still gets its summary line" grep -Eq 'localhost: .* \| exit [1-9]' "$work/missing.log"

apt-get purge -y -qq "$name" >/dev/null 2>&1
check "the package is purged" eval '! installed'

summary
