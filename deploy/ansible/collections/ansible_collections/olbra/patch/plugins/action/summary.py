# The run's summary of every host of the play, written on the controller as summary.json and
# summary.csv in the run's folder, each replaced whole (a reader never sees half a file). A host
# with a verdict gives its row; one without was either in a batch that ran and never got that far
# (unreachable), or in a batch the run has not come to, or never will (not reached). It also
# counts the failed hosts of the batch it is given, for the fleet's failure percentage.
from __future__ import annotations

import csv
import getpass
import io
import json
import os
import socket
import tempfile
from datetime import datetime, timezone

from ansible.release import __version__ as ansible_version

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

COLUMNS = ["host", "mode", "result", "failed", "state_before", "state", "reason", "exit", "attempts", "started",
           "ended", "package_before", "package_action", "changes", "database", "backup_path", "backup_sha256",
           "program_version", "audit", "outcome", "report"]

# The fleet's table: each host's latest answer across runs, kept beside the runs' folders.
COMPLIANCE = "compliance"
LEGEND = {
    "host": "the host's name in the inventory",
    "as_of": "when the host answered (UTC), the end of its turn in that run",
    "run": "the run's folder the answer is from (its summary.json has the rest)",
    "mode": "what that run did: report, patch, restore, or a dry run of one",
    "result": "the run's verdict for the host (docs/fleet.md, the verdict table)",
    "failed": "yes when that run failed the host",
    "state": "what the program found in the database: applied, partly applied, not applied, "
             "superseded; empty when it could not tell (missing, busy, unusable, no answer)",
    "reason": "the program's reason when it refused or could not go on (missing, newer, busy, link, ...)",
    "exit": "the program's exit code; empty when it was not run",
    "package": "the package's version installed on the host after that run; empty for none",
    "program_version": "the version of the program that answered",
    "database": "the database the program looked at",
}


def plain(value):
    """The value with Ansible's own text and container types made plain, for the JSON encoder."""
    if isinstance(value, dict):
        return {to_text(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, str):
        return to_text(value)
    return value


def row_of(host, facts, started):
    """The host's row: its verdict's, or what it stands at; started, its batch has begun."""
    verdict = facts.get("olbra_verdict") if "olbra_verdict" in facts else None
    if isinstance(verdict, dict) and isinstance(verdict.get("row"), dict):
        return plain(verdict["row"])
    row = dict.fromkeys(COLUMNS)
    row.update(host=host, result="unreachable" if started else "not reached", failed=started, changes=[],
               outcome="the host could not be reached" if started else "the run did not come to this host")
    return row


def csv_text(rows, columns=COLUMNS):
    """The rows as CSV with a header, every value quoted; the changes as "what: before -> after; ..."."""
    out = io.StringIO()
    writer = csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
    writer.writerow(columns)
    for row in rows:
        values = []
        for column in columns:
            value = row.get(column)
            if column == "changes":
                value = "; ".join("%s: %s -> %s" % (c["what"], c["before"], c["after"]) for c in value or [])
            elif isinstance(value, bool):
                value = "yes" if value else "no"
            values.append("" if value is None else value)
        writer.writerow(values)
    return out.getvalue()


def installed_after(row):
    """The package's version on the host after the run, from its row."""
    action = row.get("package_action") or "none"
    if row.get("mode", "").startswith("dry run") or action == "none":
        return row.get("package_before")
    if "purge" in action:
        return None
    return row.get("program_version") or row.get("package_before")


def compliance_rows(path, rows, run, mode):
    """The table at path with the rows of this run's hosts that got as far as an answer."""
    try:
        with open(path, encoding="utf-8") as file:
            table = {row["host"]: row for row in json.load(file).get("hosts", [])}
    except (OSError, ValueError, AttributeError, KeyError, TypeError):
        table = {}
    for row in rows:
        if row.get("result") in ("not reached", "unreachable", "not run"):
            continue
        table[row["host"]] = {
            "host": row["host"], "as_of": row.get("ended"), "run": run, "mode": mode,
            "result": row.get("result"), "failed": row.get("failed"), "state": row.get("state"),
            "reason": row.get("reason"), "exit": row.get("exit"), "package": installed_after(row),
            "program_version": row.get("program_version"), "database": row.get("database")}
    return [table[host] for host in sorted(table)]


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
        started = set(args.get("started_hosts") or [])
        rows = [row_of(host, hostvars[host], host in started) for host in args["hosts"]]
        counts = {}
        for row in rows:
            counts[row["result"]] = counts.get(row["result"], 0) + 1
        now = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        summary = {"schema": 2}
        summary.update((key, plain(args[key])) for key in ("run", "mode", "package", "package_version",
                                                            "package_sha256", "started", "limit") if key in args)
        summary["inventory"] = [plain(source) for source in args.get("inventory") or []]
        # The last time the summary was written: the run's end once no host is left to come to.
        summary["ended"] = now
        summary["complete"] = all(row["result"] != "not reached" for row in rows)
        summary["operator"] = os.environ.get("SUDO_USER") or getpass.getuser()
        summary["controller"] = socket.gethostname()
        summary["ansible_version"] = ansible_version
        # Numbers reach a plugin's arguments as texts.
        summary["policy"] = {key: int(value) if isinstance(value, str) and value.isdigit() else value
                             for key, value in plain(args.get("policy") or {}).items()}
        summary.update(counts=counts, hosts=rows)
        try:
            replace(os.path.join(folder, "summary.json"), json.dumps(summary, indent=2, ensure_ascii=False) + "\n")
            replace(os.path.join(folder, "summary.csv"), csv_text(rows))
            if args.get("compliance") and not args.get("dry_run"):
                self._write_compliance(args["compliance"], rows, summary.get("run"), summary.get("mode"), now)
        except OSError as error:
            raise AnsibleActionFail("the run's summary cannot be written in %s: %s" % (folder, error))
        batch = set(args.get("batch") or [])
        result.update(changed=False, counts=counts,
                      batch_failures=sum(1 for row in rows if row["host"] in batch and row["failed"]))
        return result

    @staticmethod
    def _write_compliance(root, rows, run, mode, now):
        path = os.path.join(root, COMPLIANCE + ".json")
        table = compliance_rows(path, [plain(row) for row in rows], run, mode)
        replace(path, json.dumps({"schema": 1, "updated": now, "legend": LEGEND, "hosts": table},
                                 indent=2, ensure_ascii=False) + "\n")
        replace(os.path.join(root, COMPLIANCE + ".csv"), csv_text(table, list(LEGEND)))
        legend = "".join("%-16s %s\n" % (column, text) for column, text in LEGEND.items())
        replace(os.path.join(root, COMPLIANCE + "-legend.txt"),
                "The columns of compliance.csv (and the rows of compliance.json), one host a row, "
                "its latest answer across runs:\n\n" + legend)
