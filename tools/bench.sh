#!/usr/bin/env bash
# Installs what is missing, builds the benchmark in Release in build-bench/ (or $BENCH_BUILD_DIR) and
# prints its tables: the patch against the sqlite3 shell and against a bare dialog, and the command
# olbra-patch-nh0108 against the shell, a bare program on the same libraries and the window program
# (with valgrind installed, also their instruction counts). Not a test.
# Arguments go to the benchmark: --runs N (7 by default; the command line's table takes 5 N),
# --command-line (that table alone). --backup measures instead, and only when asked, --apply --backup
# beside the shell's .backup and --apply alone on databases of 10 MiB (5 N runs) and 1 GiB (N runs),
# and with strace where the time goes: it makes a 1 GiB file in a temporary folder, copies it for
# every run (about 3 GiB free needed), takes several minutes and removes its files at the end.
# --crash-status measures --status on 1 GiB with a crash's journal beside --status without one, and
# the scratch space it takes (about 2 GiB free needed).
#
# --fleet measures the Ansible roll-out instead (deploy/ansible/patch-fleet.yml): an inventory of N
# hosts on this machine (local connections), each with its own copy of the demo database; for each
# N and forks F, the plain play (one ansible.builtin.command task a host reading the patch's rows
# with the sqlite3 shell), the playbook's dry run (--check, the package not installed) and its real
# run (the package not installed before; the canary installs it), each with fresh databases. It
# installs and purges the package on this machine, as tools/ci-playbook.sh does, and prints one
# line per run and the ratios. --hosts "40 200" and --forks "10 50" by default.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

fleet() {
  local host_counts="40 200" fork_counts="10 50"
  while [ $# -gt 0 ]; do
    case "$1" in
      --hosts) host_counts="$2"; shift 2 ;;
      --forks) fork_counts="$2"; shift 2 ;;
      *) echo "bench.sh --fleet: unknown argument $1 (--hosts \"N...\" --forks \"F...\")" >&2; return 2 ;;
    esac
  done
  bash "$root/tools/install-deps.sh" package
  # shellcheck source=ci-lib.sh
  source "$root/tools/ci-lib.sh"
  local deb
  deb="$(sed -n 's/^Debian package: //p' "${PACKAGE_BUILD_DIR:-$root/build-package}/package.txt" 2>/dev/null)"
  if [ ! -f "$deb" ]; then
    bash "$root/tools/package.sh" >/dev/null
    deb="$(sed -n 's/^Debian package: //p' "${PACKAGE_BUILD_DIR:-$root/build-package}/package.txt")"
  fi
  local sha256 work
  sha256="$(sha256sum "$deb" | cut -d' ' -f1)"
  work="$(mktemp -d)"
  chmod 755 "$work"
  # shellcheck disable=SC2064
  trap "installed && apt-get -o DPkg::Lock::Timeout=300 purge -y -qq $name >/dev/null; rm -rf '$work'" EXIT
  export ANSIBLE_NOCOLOR=1 ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp" \
    ANSIBLE_REMOTE_TEMP="$work/ansible/remote-tmp" XDG_CACHE_HOME="$work/ansible/cache"
  sqlite3 "$work/demo.mdb" <"$root/demo/OLBRAData.sql"
  mkdir -p "$work/host-tmp"
  cat >"$work/plain.yml" <<'YML'
- name: Read the patch's rows with the sqlite3 shell
  hosts: olbra_workstations
  gather_facts: false
  become: true
  vars:
    ansible_pipelining: true
  tasks:
    - name: Read the rows
      ansible.builtin.command:
        argv: [sqlite3, "{{ olbra_database }}", "SELECT PRO, RES, MLF FROM NHBASE WHERE ID = 1;
          SELECT lastupdated, DBVersion FROM Panels WHERE panelcode = 'NH'; SELECT COUNT(*) FROM updates;"]
      changed_when: false
YML
  fresh() {  # fresh N: N databases as the demo's, and no package installed
    rm -rf "$work/db" "$work/backups" "$work/reports"
    mkdir -p "$work/db"
    local i
    for i in $(seq -w 1 "$1"); do cp "$work/demo.mdb" "$work/db/h$i.mdb"; done
    if installed; then apt-get -o DPkg::Lock::Timeout=300 purge -y -qq "$name" >/dev/null; fi
  }
  timed() {  # timed WHAT N F COMMAND...: the run's wall time in seconds, and its recap's totals
    local what="$1" n="$2" f="$3" start end rc=0
    shift 3
    start=$(date +%s%N)
    "$@" -f "$f" >"$work/run.log" 2>&1 || rc=$?
    end=$(date +%s%N)
    local seconds ok
    seconds=$(awk -v ns="$((end - start))" 'BEGIN { printf "%.1f", ns / 1e9 }')
    ok=$(grep -c ' : ok=' "$work/run.log" || true)
    printf '%-22s hosts %4d forks %3d %8.1f s  (exit %d, %d hosts in the recap)\n' "$what" "$n" "$f" "$seconds" "$rc" "$ok"
    LAST=$seconds
  }
  local n f plain dry real inventory
  for n in $host_counts; do
    inventory="$work/inventory-$n.ini"
    {
      echo "[olbra_workstations]"
      for i in $(seq -w 1 "$n"); do echo "h$i olbra_database=$work/db/h$i.mdb"; done
      echo "[olbra_workstations:vars]"
      echo "ansible_connection=local"
      echo "ansible_python_interpreter=/usr/bin/python3"
      echo "olbra_host_temp_dir=$work/host-tmp"
      echo "olbra_backup_dir=$work/backups"
    } >"$inventory"
    for f in $fork_counts; do
      local playbook=(ansible-playbook -i "$inventory" "$root/deploy/ansible/patch-fleet.yml"
        -e "olbra_package=$deb" -e "olbra_package_sha256=$sha256" -e "olbra_report_dir=$work/reports")
      fresh "$n"
      timed "plain one-task play" "$n" "$f" ansible-playbook -i "$inventory" "$work/plain.yml"
      plain=$LAST
      fresh "$n"
      timed "playbook, dry run" "$n" "$f" "${playbook[@]}" --check
      dry=$LAST
      fresh "$n"
      timed "playbook, real run" "$n" "$f" "${playbook[@]}"
      real=$LAST
      awk -v n="$n" -v f="$f" -v plain="$plain" -v dry="$dry" -v real="$real" 'BEGIN {
        printf "%-22s hosts %4d forks %3d   dry run %.2f x, real run %.2f x the plain play\n", "ratio", n, f, dry / plain, real / plain }'
    done
  done
}

if [ "${1:-}" = --fleet ]; then
  shift
  fleet "$@"
  exit
fi
build="${BENCH_BUILD_DIR:-$root/build-bench}"
bash "$root/tools/install-deps.sh" bench
# The compiler under ccache when it is there, as in build.sh.
launcher="${CMAKE_CXX_COMPILER_LAUNCHER-$(command -v ccache || true)}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DOLBRA_BENCH=ON \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
cmake --build "$build" -j"$(nproc)" --target olbra_bench >/dev/null
exec "$build/bench/olbra_bench" "$@"
