#!/usr/bin/python
# The documentation of the action plugin of the same name (action_plugins/), which does the work on
# the controller; nothing of this file runs.

DOCUMENTATION = r"""
module: olbra_summary
short_description: Write the run's summary of every host on the controller
description:
  - Runs on the controller. Writes C(summary.json) and C(summary.csv) in the run's folder, each
    replaced whole: a row per host of the play from its verdict (olbra_verdict), or as unreachable
    or not reached. Returns C(counts) (hosts per result) and C(batch_failures), the failed hosts
    among I(batch).
options:
  folder: {description: The run's report folder., type: path, required: true}
  hosts: {description: Every host of the play., type: list, elements: str, required: true}
  batch: {description: The hosts of the current batch., type: list, elements: str, default: []}
  run: {description: The run's name., type: str}
  mode: {description: What the run does., type: str}
  package: {description: The package's file name., type: str}
  policy: {description: The fleet's policy in force., type: dict}
"""
