#!/usr/bin/python
# The documentation of the action plugin of the same name (plugins/action/), which does the work on
# the controller; nothing of this file runs.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
module: summary
short_description: Write the run's summary of every host on the controller
description:
  - Runs on the controller. Writes C(summary.json) and C(summary.csv) in the run's folder, each
    replaced whole, with the run (operator, controller, Ansible's version, inventory, limit,
    package, times) and a row per host of the play from its verdict (the registered
    C(olbra_verdict) of olbra.patch.workstation), or as unreachable (among I(started_hosts)) or
    not reached.
  - Except in a dry run, it also updates the compliance table in I(compliance), each host's latest
    answer.
  - Returns C(counts) (hosts per result) and C(batch_failures), the failed hosts among I(batch).
options:
  folder: {description: The run's report folder., type: path, required: true}
  hosts: {description: Every host of the play., type: list, elements: str, required: true}
  batch: {description: The hosts of the current batch., type: list, elements: str, default: []}
  started_hosts: {description: The hosts of every batch begun so far., type: list, elements: str, default: []}
  run: {description: The run's name., type: str}
  mode: {description: What the run does., type: str}
  package: {description: The package's file name., type: str}
  package_version: {description: The package's version from its control data., type: str}
  package_sha256: {description: The package's SHA-256., type: str}
  started: {description: When the run began (UTC)., type: str}
  inventory: {description: The inventory sources., type: list, elements: str}
  limit: {description: The run's --limit., type: str}
  compliance: {description: The folder of the compliance table (the runs' folders' parent)., type: path}
  dry_run: {description: The run is a dry run; the compliance table is left alone., type: bool, default: false}
  policy: {description: The fleet's policy in force., type: dict}
version_added: 1.0.0
author: OLBRA patch team
"""

EXAMPLES = r"""
- name: Write the run's summary
  olbra.patch.summary:
    folder: "{{ hostvars['localhost'].olbra_run_folder }}"
    hosts: "{{ ansible_play_hosts_all }}"
    started_hosts: "{{ hostvars['localhost'].olbra_started_hosts }}"
  run_once: true
  delegate_to: localhost
"""

RETURN = r"""
counts:
  description: Hosts per result.
  returned: success
  type: dict
  sample: {patched: 38, superseded: 1, busy: 1}
batch_failures:
  description: How many hosts of I(batch) failed.
  returned: success
  type: int
"""
