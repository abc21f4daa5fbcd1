#!/usr/bin/python
# The documentation of the action plugin of the same name (action_plugins/), which does the work on
# the controller; nothing of this file runs.

DOCUMENTATION = r"""
module: olbra_verdict
short_description: Work out a host's verdict from the patch command's answers there
description:
  - Runs on the controller. From the command's answer to the question (C(--status) or
    C(--restore --dry-run)), its answer to the write (C(--apply), C(--restore)) when one was made,
    the package found and what was done with it, and where the play stopped, gives the host's
    summary line (C(msg)), its row in the run's summary (C(row)), whether the run changed the host
    or, in a dry run, would change it (C(changed)), and the fields, the history and the package
    before and after (C(diff)). The result itself is decide(), a function of the dry run, the mode,
    the exit code and the JSON's action, state, reason and changed.
options:
  host: {description: The host's inventory name., type: str, required: true}
  mode: {description: C(patch), C(restore) or C(report)., type: str, default: patch}
  dry_run: {description: The run is a dry run (--check)., type: bool, default: false}
  stopped: {description: Where the play stopped on the host, if it did., type: str, default: ''}
  started: {description: When the host's turn began (UTC)., type: str}
  probe: {description: The question's registered result., type: dict, default: {}}
  run: {description: The write's registered result (skipped when none was needed)., type: dict, default: {}}
  newer_fails: {description: A database newer than the patch fails the host., type: bool, default: false}
  report_file: {description: The name of the host's report in the run's folder., type: str}
  package: {description: The package's name, version, the version installed and what was done with it., type: dict}
  restore: {description: The copy to restore and the database it was taken of., type: dict}
"""
