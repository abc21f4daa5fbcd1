# Sourced by the CI steps that install the package on this machine: its name, whether it is
# installed, and checks that count and print their results instead of stopping at the first.
# shellcheck shell=bash

name=olbra-patch-nh0108
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; }

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: runs the command, counts and prints the result
  local description="$1"
  shift
  if "$@"; then
    passed=$((passed + 1)); echo "ok: $description"
  else
    failed=$((failed + 1)); echo "FAILED: $description"
  fi
}

# The step's result: every check passed.
summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
