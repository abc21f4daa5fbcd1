# The host's verdict, worked out on the controller from what the play saw there: the package found,
# the command's exit code and JSON report (on one line or several), and where the play stopped. It
# gives the summary line, the host's row in the run's summary, whether the host changed (in a dry
# run: would change) and a diff of the fields, the history and the package, before and after.
from __future__ import annotations

import json

from ansible.plugins.action import ActionBase

# The command's exit codes that end a run without the patch, by the name the summary gives them.
RESULT_OF_EXIT = {1: "missing", 6: "unusable", 8: "refused", 9: "busy"}
# The results that do not fail the host; "superseded" fails it only when the fleet's policy says so.
SUCCESSES = {"patched", "already applied", "restored", "nothing to restore",
             "would write", "nothing to do", "would restore", "unknown"}
# The results after which the package may be purged.
PURGEABLE = {"patched", "already applied", "would write", "nothing to do"}


def shown(value):
    """A value of the report as the summary shows it: a text as it is, anything else as JSON."""
    return value if isinstance(value, str) else json.dumps(value)


def parsed_report(stdout):
    text = (stdout or "").strip()
    if not text.startswith("{"):
        return {}
    try:
        report = json.loads(text)
    except ValueError:
        return {}
    return report if isinstance(report, dict) else {}


def mapping(value):
    return value if isinstance(value, dict) else {}


def first_error(report):
    errors = report.get("errors") or []
    return next((e["description"] for e in errors if isinstance(e, dict) and e.get("description")), "")


def restore_forecast(code, restore):
    """What --restore would do, from the copy on the host and the database's status: the result
    and, for a refusal, why."""
    if not restore.get("exists"):
        return "unusable", "the copy %s is not there" % restore["backup"]["path"]
    if not restore.get("checksum_matches"):
        return "refused", "the copy's SHA-256 is not the one the report names"
    if code not in (0, 5) and not restore.get("force"):
        return "refused", "the database does not carry the patch"
    return "would restore", ""


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        host = args["host"]
        mode = args.get("mode") or "patch"
        dry_run = bool(args.get("dry_run"))
        package = mapping(args.get("package"))
        stopped = args.get("stopped") or ""
        run = mapping(args.get("run"))
        restore = mapping(args.get("restore"))

        report = parsed_report(run.get("stdout"))
        ran = "rc" in run and not run.get("skipped")
        code = run.get("rc") if ran else None
        attempts = int(run.get("attempts") or 1) if ran else 0
        stderr = [line for line in run.get("stderr_lines") or [] if line.strip()]
        refusal = ""

        # What happened to the database, or would happen.
        if stopped:
            verdict = "not run"
        elif mode == "restore" and not restore.get("backup"):
            verdict = "nothing to restore"
        elif not ran:
            verdict = "not run"
        elif dry_run and package.get("unpacked") and code == 127 \
                and any("error while loading shared libraries" in line for line in stderr):
            # The program from the package cannot start before apt brings its libraries along.
            verdict = "unknown"
        elif code == 8 and report.get("reason") == "newer":
            verdict = "superseded"
        elif code in RESULT_OF_EXIT:
            verdict = RESULT_OF_EXIT[code]
        elif dry_run and mode == "restore":
            verdict, refusal = restore_forecast(code, restore)
        elif dry_run:
            verdict = "failed" if code not in (0, 4, 5) else \
                "would write" if report.get("action") == "write" else "nothing to do"
        elif code == 0:
            verdict = "restored" if mode == "restore" else \
                "patched" if report.get("changed") is True else "already applied"
        else:
            verdict = "failed"

        # The package: what was (would be) done with it.
        version = package.get("version")
        installed = package.get("installed") or None
        # A dry run that stopped before the program was asked tells nothing it would do; a copy to
        # restore that is not there needs no package.
        if package.get("accepted") or (dry_run and verdict in ("not run", "nothing to restore")) \
                or not (dry_run or package.get("installed_now")):
            action = "none"
        else:
            action = "upgrade" if installed else "install"
        purge = bool(package.get("purge")) and mode == "patch" and verdict in PURGEABLE
        purge_failure = ""
        if purge and not dry_run:
            purged = mapping(package.get("purged"))
            purge_failure = (purged.get("msg") or "failed") if purged.get("failed") else ""
            purge = bool(purged) and not purged.get("skipped")

        failed = verdict not in SUCCESSES and not (verdict == "superseded" and not args.get("newer_fails"))
        failed = failed or bool(purge_failure)

        # The values before and after: the fields, the history, the package.
        history = mapping(report.get("history"))
        writes = mapping(report.get("writes"))
        fields = []
        for field in report.get("fields") or []:
            if not isinstance(field, dict):
                continue
            before = field.get("stored")
            if dry_run:
                after = field.get("patch") if verdict == "would write" else before
            else:
                after = before if field.get("after") is None else field.get("after")
            fields.append(("%s.%s" % (field.get("table"), field.get("column")), field.get("key"), before, after))
        history_before = "a row names the patch" if history.get("present") else "no row names the patch"
        added = (verdict == "would write" and writes.get("history")) if dry_run else bool(history.get("added"))
        history_after = "a row names the patch (one added)" if added else history_before
        package_before = installed or "not installed"
        package_after = package_before if action == "none" else version
        if purge and not purge_failure:
            package_after = "not installed (purged after the patch)"

        changes = [{"what": name, "before": shown(before), "after": shown(after)}
                   for name, _key, before, after in fields if before != after]
        if history_after != history_before:
            changes.append({"what": "history", "before": history_before, "after": history_after})
        if package_after != package_before:
            changes.append({"what": "package", "before": package_before, "after": package_after})
        # The copy's values are not known here: the database as a whole is what changes.
        database = ("as found", "as found")
        if verdict in ("would restore", "restored"):
            database = ("as found", "the copy %s" % restore["backup"]["path"])
            changes.append({"what": "database", "before": database[0], "after": database[1]})

        def text(which):
            lines = ["%s (%s): %s" % (name, key, shown(values[which])) for name, key, *values in fields]
            lines.append("history: %s" % (history_before, history_after)[which])
            lines.append("package %s: %s" % (package.get("name"), (package_before, package_after)[which]))
            if mode == "restore":
                lines.append("database: %s" % database[which])
            return "".join(line + "\n" for line in lines)

        # The summary line: HOST: STATE | OUTCOME | reason REASON | backup SHA-256 | exit CODE.
        state = "superseded" if verdict == "superseded" else report.get("state")
        error = next((line for line in [first_error(report)]
                      + (stderr + [run.get("msg", "")] if not report and ran else []) if line), "")
        tries = " (after %d attempts)" % attempts if attempts > 1 else ""
        if stopped:
            outcome = stopped
        elif dry_run:
            outcome = "dry run: " + "; ".join(self._forecast(
                verdict, action, package, fields, writes, refusal or error, restore, purge)) + tries
        elif verdict == "nothing to restore":
            outcome = "nothing to restore: the report names no backup"
        elif report.get("outcome"):
            outcome = ("%s %s" % (report["outcome"], first_error(report))).strip() + tries
        elif report:
            outcome = verdict + (": " + error if error else "") + tries
        else:
            outcome = (error or "the command gave no report") + tries
        if purge and not dry_run:
            outcome += " The package could not be purged: " + purge_failure if purge_failure \
                else " The package was purged."
        reason = "not run" if stopped else report.get("reason")
        backup = restore.get("backup") if mode == "restore" else mapping(report.get("backup"))
        line = "%s: %s | %s | reason %s | backup %s | exit %s" % (
            host, state or "unknown", outcome, reason or "-", (backup or {}).get("sha256") or "-",
            "-" if code is None else code)

        result.update(
            changed=bool(changes),
            msg=line,
            row={
                "host": host,
                "mode": ("dry run of " if dry_run else "") + mode,
                "result": verdict,
                "failed": failed,
                "state": state,
                "reason": reason,
                "exit": code,
                "attempts": attempts,
                "package_before": installed,
                "package_action": "; ".join(("would " if dry_run else "") + done for done in
                                            [action] * (action != "none") + ["purge"] * (purge and not purge_failure))
                or "none",
                "changes": changes,
                "database": report.get("database") or restore.get("database") or None,
                "backup_path": (backup or {}).get("path"),
                "backup_sha256": (backup or {}).get("sha256"),
                "outcome": outcome,
                "report": args.get("report_file") if report else None,
            },
            diff={
                "before_header": "%s before" % host,
                "after_header": "%s %s" % (host, "as the run would leave it" if dry_run else "after the run"),
                "before": text(0),
                "after": text(1),
            },
        )
        return result

    @staticmethod
    def _forecast(verdict, action, package, fields, writes, why, restore, purge):
        """The dry run's outcome, part by part: the package, the database, the purge."""
        parts = []
        if action == "install":
            parts.append("would install %s" % package.get("version"))
        elif action == "upgrade":
            parts.append("would replace %s with %s" % (package.get("installed"), package.get("version")))
        if verdict == "would write":
            written = ["%s %s -> %s" % (name, shown(before), shown(after))
                       for name, _key, before, after in fields if before != after]
            if writes.get("history"):
                written.append("a history row")
            parts.append("would write " + ", ".join(written))
        elif verdict == "nothing to do":
            parts.append("nothing to write" if parts else "nothing to do")
        elif verdict == "would restore":
            parts.append("would restore %s" % restore["backup"]["path"])
        elif verdict == "nothing to restore":
            parts.append("nothing to restore: the report names no backup")
        elif verdict == "unknown":
            parts.append("the status cannot be asked before the package's libraries are installed: " + why)
        else:
            parts.append("%s: %s" % (verdict, why or "no reason given"))
        if purge:
            parts.append("then purge the package")
        return parts
