#!/usr/bin/python
# The documentation of the action plugin of the same name (plugins/action/), which does the work
# on the controller; nothing of this file runs.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
module: prepare
short_description: Check a roll-out once on the controller and make its report folder
description:
  - Runs on the controller, once for the run, before any host is touched. Checks the fleet's
    policy, the package's SHA-256 against I(package_sha256), and its name and version in its
    control data (C(dpkg-deb --field)), never in the file's name; then makes the run's report
    folder C(UTCTIME-MODE-RANDOM/) under I(report_dir), the controller user's alone.
  - A failure stops the run, saying "No host was touched".
  - Returns as facts C(olbra_run_folder), C(olbra_report_root), C(olbra_run_started),
    C(olbra_package_facts) (C(file), C(version), C(sha256)) and C(olbra_max_fail).
version_added: 1.0.0
author: OLBRA patch team
options:
  package:
    description: The package file on the controller.
    type: path
    required: true
  package_sha256:
    description: Its SHA-256, 64 hexadecimal digits.
    type: str
    required: true
  package_name:
    description: The name its control data must give.
    type: str
    default: olbra-patch-nh0108
  report_dir:
    description:
      - The folder of the runs' report folders, an absolute path (C(~) is expanded). By default
        C(~/.local/state/olbra-patch-nh0108/reports), under C($XDG_STATE_HOME) when set.
    type: str
  mode:
    description: What the run does.
    type: str
    choices: [patch, restore, report]
    default: patch
  max_fail_percentage:
    description: The fleet's failure percentage, 0 to 100, perhaps with C(%).
    type: str
    default: "0"
  busy_retries:
    description: Attempts against a busy database after the first.
    type: int
    default: 3
  busy_delay:
    description: Seconds between two of them.
    type: int
    default: 30
  restore_from:
    description: Restore mode. The report folder or report of an earlier run, an absolute path.
    type: str
"""

EXAMPLES = r"""
- name: Check the package and the policy, and make this run's report folder
  olbra.patch.prepare:
    package: /srv/release/olbra-patch-nh0108_1.0.76_amd64.deb
    package_sha256: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
    report_dir: /srv/olbra-rollout/reports
  run_once: true
  delegate_to: localhost
  delegate_facts: true
"""

RETURN = r"""
ansible_facts:
  description: The run's folder, the reports' folder, when the run began, the package's facts and the failure percentage as a number.
  returned: success
  type: dict
  sample:
    olbra_run_folder: /srv/olbra-rollout/reports/20260101T000000Z-patch-abcd1234
    olbra_report_root: /srv/olbra-rollout/reports
    olbra_run_started: "2026-01-01T00:00:00Z"
    olbra_package_facts: {file: olbra-patch-nh0108_1.0.76_amd64.deb, version: 1.0.76, sha256: 0123...}
    olbra_max_fail: 0
"""
