# The run's summary of every host of the play, written on the controller as summary.json and
# summary.csv in the run's folder, each replaced whole (a reader never sees half a file). A host
# with a verdict gives its row; one without was either in a batch that ran and never got that far
# (unreachable), or in a batch the run has not come to, or never will (not reached). It also
# counts the failed hosts of the batch it is given, for the fleet's failure percentage.
from __future__ import annotations

import csv
import io
import json
import os
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

COLUMNS = ["host", "mode", "result", "failed", "state", "reason", "exit", "attempts", "package_before",
           "package_action", "changes", "database", "backup_path", "backup_sha256", "outcome", "report"]


def plain(value):
    """The value with Ansible's own text and container types made plain, for the JSON encoder."""
    if isinstance(value, dict):
        return {to_text(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, str):
        return to_text(value)
    return value


def row_of(host, facts):
    verdict = facts.get("olbra_verdict") if "olbra_verdict" in facts else None
    if isinstance(verdict, dict) and isinstance(verdict.get("row"), dict):
        return plain(verdict["row"])
    started = "olbra_batch" in facts
    row = dict.fromkeys(COLUMNS)
    row.update(host=host, result="unreachable" if started else "not reached", failed=started, changes=[],
               outcome="the host could not be reached" if started else "the run did not come to this host")
    return row


def csv_text(rows):
    """The rows as CSV with a header, every value quoted; the changes as "what: before -> after; ..."."""
    out = io.StringIO()
    writer = csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
    writer.writerow(COLUMNS)
    for row in rows:
        values = []
        for column in COLUMNS:
            value = row.get(column)
            if column == "changes":
                value = "; ".join("%s: %s -> %s" % (c["what"], c["before"], c["after"]) for c in value or [])
            elif isinstance(value, bool):
                value = "yes" if value else "no"
            values.append("" if value is None else value)
        writer.writerow(values)
    return out.getvalue()


def replace(path, text):
    folder = os.path.dirname(path)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".summary-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as file:
            file.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        folder = args["folder"]
        hostvars = task_vars["hostvars"]
        rows = [row_of(host, hostvars[host]) for host in args["hosts"]]
        counts = {}
        for row in rows:
            counts[row["result"]] = counts.get(row["result"], 0) + 1
        summary = {"schema": 1}
        summary.update((key, plain(args[key])) for key in ("run", "mode", "package") if key in args)
        # Numbers reach a plugin's arguments as texts.
        summary["policy"] = {key: int(value) if isinstance(value, str) and value.isdigit() else value
                             for key, value in plain(args.get("policy") or {}).items()}
        summary.update(counts=counts, hosts=rows)
        try:
            replace(os.path.join(folder, "summary.json"), json.dumps(summary, indent=2, ensure_ascii=False) + "\n")
            replace(os.path.join(folder, "summary.csv"), csv_text(rows))
        except OSError as error:
            raise AnsibleActionFail("the run's summary cannot be written in %s: %s" % (folder, error))
        batch = set(args.get("batch") or [])
        result.update(changed=False, counts=counts,
                      batch_failures=sum(1 for row in rows if row["host"] in batch and row["failed"]))
        return result
