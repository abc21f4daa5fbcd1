# The host's verdict, worked out on the controller from what the workstation module saw there: the
# package found, the command's exit code and JSON report (on one line or several), and where the
# host stopped. It gives the summary line, the host's row in the run's summary, whether the host
# changed (in a dry run: would change) and a diff of the fields, the history and the package,
# before and after. Plain Python, so that its table tests need no Ansible.
from __future__ import annotations

import json

# The command's exit codes that stop a host without the patch, by the name the summary gives them.
# The program keeps these whatever it was asked (--status, --apply, --restore, --restore --dry-run).
RESULT_OF_EXIT = {1: "missing", 2: "usage error", 6: "unusable", 8: "refused", 9: "busy"}
# Exit codes of an answer that a write is needed: 4 not applied, 5 partly applied.
WOULD_WRITE = (4, 5)
# Exit code of --status and --restore --dry-run when the write would fail.
WOULD_FAIL = 11


class Verdict(tuple):
    """(result, failed, changed): the result's name in the summary, whether the host fails, and
    whether the run changed it (in a dry run: would change it)."""

    def __new__(cls, result, failed, changed):
        return super().__new__(cls, (result, bool(failed), bool(changed)))

    result = property(lambda self: self[0])
    failed = property(lambda self: self[1])
    changed = property(lambda self: self[2])


def decide(dry_run, mode, code, action, state, reason=None, wrote=None, newer_fails=False):
    """The host's verdict from the program's last answer: its exit code, and from its JSON report
    the action, the state, the reason and whether it wrote (changed). An exit code alone decides
    nothing the report does not confirm: 0 is done only with action "nothing" or a write made,
    4 and 5 are a write to make only with action "write".

    dry_run: the run is --check. mode: patch, restore or report (report never writes, dry run or
    not). For a real run the answer is the write's (--apply, --restore) when one was made, the
    question's (--status, --restore --dry-run) when none was needed. code None: the program was
    not run at all."""
    asked = dry_run or mode == "report"
    if code is None:
        return Verdict("not run", True, False)
    if action is None and state is None and code not in RESULT_OF_EXIT:
        # No report: the program could not start (a missing library, 126, 127) or died.
        return Verdict("no answer", True, False)
    if code == 8 and reason == "newer":
        return Verdict("superseded", newer_fails, False)
    if code in RESULT_OF_EXIT:
        return Verdict(RESULT_OF_EXIT[code], mode != "report" or code in (2, 9), False)
    if code == WOULD_FAIL or action == "fail":
        return Verdict("would fail" if asked else "failed", mode != "report", False)
    restore = mode == "restore"
    if code == 0 and action == "nothing" and wrote is not True:
        return Verdict("already restored" if restore else "nothing to do" if asked else "already applied",
                       False, False)
    if code == 0 and not asked and wrote is True:
        return Verdict("restored" if restore else "patched", False, True)
    if code in WOULD_WRITE and action == "write":
        if mode == "report":
            return Verdict("partly applied" if state == "partly applied" else "not applied", False, False)
        if dry_run:
            return Verdict("would restore" if restore else "would write", False, True)
    if not asked and code in (3, 10) + WOULD_WRITE:
        # The write ended without the patch (or the copy) in place, or its report was lost.
        return Verdict("failed", True, False)
    if code == 0 and not asked and wrote is False:
        return Verdict("already restored" if restore else "already applied", False, False)
    if code in (0,) + WOULD_WRITE:
        # A known code the report contradicts (exit 4 with action "nothing", say).
        return Verdict("unclear answer", True, False)
    return Verdict("unknown exit %d" % code, True, False)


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


def ran(registered):
    return "rc" in registered and not registered.get("skipped")


def verdict_of(args, now):
    """The task's result for the host: msg (the summary line), row (its row in the run's summary),
    changed and diff."""
    host = args["host"]
    mode = args.get("mode") or "patch"
    dry_run = bool(args.get("dry_run"))
    package = mapping(args.get("package"))
    stopped = args.get("stopped") or ""
    probe = mapping(args.get("probe"))
    run = mapping(args.get("run"))
    restore = mapping(args.get("restore"))

    # The question's answer gives the "before"; the write's, when one was made, the last word.
    asked_report = parsed_report(probe.get("stdout"))
    wrote = ran(run)
    last = run if wrote else probe
    report = parsed_report(last.get("stdout")) if wrote else asked_report
    code = last.get("rc") if ran(last) else None
    # The most attempts either step took against a busy database.
    attempts = max([int(r.get("attempts") or 1) for r in (probe, run) if ran(r)] or [0])
    stderr = [line for line in last.get("stderr_lines") or [] if line.strip()]

    if stopped:
        verdict = Verdict("not run", True, False)
    elif mode == "restore" and not restore.get("backup"):
        verdict = Verdict("nothing to restore", False, False)
    else:
        verdict = decide(dry_run, mode, code, report.get("action"), report.get("state"), report.get("reason"),
                         report.get("changed") if wrote else None, bool(args.get("newer_fails")))
    result_name = verdict.result
    writing = result_name in ("would write", "would restore")

    # The package: what was (would be) done with it.
    version = package.get("version")
    installed = package.get("installed") or None
    if dry_run:
        action = "none" if package.get("accepted") or not writing else "upgrade" if installed else "install"
    else:
        action = ("upgrade" if installed else "install") if package.get("installed_now") else "none"
    purge_failure = ""
    if dry_run:
        purge = bool(package.get("purge")) and mode == "patch" and (
            writing or (result_name == "nothing to do" and installed is not None))
    else:
        purged = mapping(package.get("purged"))
        purge_failure = (purged.get("msg") or "failed") if purged.get("failed") else ""
        # Told when apt removed the package, or tried to; not when it was not there.
        purge = bool(purge_failure) or (not purged.get("skipped") and purged.get("changed") is True)
    failed = verdict.failed or bool(purge_failure)

    # The values before (as the question found them) and after.
    history = mapping(asked_report.get("history"))
    writes = mapping(asked_report.get("writes"))
    after_of = {}
    if wrote:
        for field in parsed_report(run.get("stdout")).get("fields") or []:
            if isinstance(field, dict):
                after_of[(field.get("table"), field.get("column"), field.get("key"))] = field.get("after")
    fields = []
    for field in asked_report.get("fields") or []:
        if not isinstance(field, dict):
            continue
        before = field.get("stored")
        if dry_run:
            after = field.get("patch") if result_name == "would write" else before
        else:
            written = after_of.get((field.get("table"), field.get("column"), field.get("key")))
            after = before if written is None else written
        fields.append(("%s.%s" % (field.get("table"), field.get("column")), field.get("key"), before, after))
    history_before = "a row names the patch" if history.get("present") else "no row names the patch"
    if dry_run:
        added = result_name == "would write" and bool(writes.get("history"))
    else:
        added = wrote and mode == "patch" and bool(mapping(report.get("history")).get("added"))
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
    database = ("as found", "as found")
    if result_name in ("would restore", "restored"):
        database = ("as found", "the copy %s" % restore["backup"]["path"])
        changes.append({"what": "database", "before": database[0], "after": database[1]})
    # The host changed when the program wrote, or the package came or went; a dry run counts what
    # the run would write, and the package only with it.
    changed = verdict.changed or (not dry_run and package_after != package_before)

    def text(which):
        lines = ["%s (%s): %s" % (name, key, shown(values[which])) for name, key, *values in fields]
        lines.append("history: %s" % (history_before, history_after)[which])
        lines.append("package %s: %s" % (package.get("name"), (package_before, package_after)[which]))
        if mode == "restore":
            lines.append("database: %s" % database[which])
        return "".join(line + "\n" for line in lines)

    # The summary line: HOST: STATE | OUTCOME | reason REASON | backup SHA-256 | exit CODE.
    state = "superseded" if result_name == "superseded" else report.get("state")
    error = next((line for line in [first_error(report)]
                  + (stderr + [last.get("msg", "")] if not report and ran(last) else []) if line), "")
    tries = " (after %d attempts)" % attempts if attempts > 1 else ""
    if stopped:
        outcome = stopped
    elif dry_run or mode == "report":
        outcome = ("dry run: " if dry_run else "report: ") + "; ".join(forecast(
            result_name, action, package, fields, writes, error, restore, purge)) + tries
    elif result_name == "nothing to restore":
        outcome = "nothing to restore: the report names no backup"
    elif result_name in ("already applied", "already restored"):
        outcome = result_name + ": nothing written" + tries
    elif report.get("outcome"):
        outcome = ("%s %s" % (report["outcome"], first_error(report))).strip() + tries
    elif report:
        outcome = result_name + (": " + error if error else "") + tries
    else:
        outcome = result_name + ": " + (error or "the command gave no report") + tries
    if purge and not dry_run:
        outcome += " The package could not be purged: " + purge_failure if purge_failure \
            else " The package was purged."
    reason = "not run" if stopped else report.get("reason")
    backup = restore.get("backup") if mode == "restore" else mapping(report.get("backup")) if wrote else {}
    line = "%s: %s | %s | reason %s | backup %s | exit %s" % (
        host, state or "unknown", outcome, reason or "-", (backup or {}).get("sha256") or "-",
        "-" if code is None else code)
    audit = report.get("audit") if wrote else None

    return {
        "changed": changed,
        "msg": line,
        "row": {
            "host": host,
            "mode": ("dry run of " if dry_run else "") + mode,
            "result": result_name,
            "failed": failed,
            "state": state,
            "state_before": asked_report.get("state"),
            "reason": reason,
            "exit": code,
            "attempts": attempts,
            "started": args.get("started") or None,
            "ended": now,
            "package_before": installed,
            "package_action": "; ".join(("would " if dry_run else "") + done for done in
                                        [action] * (action != "none") + ["purge"] * (purge and not purge_failure))
            or "none",
            "changes": changes,
            "database": report.get("database") or restore.get("database") or None,
            "backup_path": (backup or {}).get("path"),
            "backup_sha256": (backup or {}).get("sha256"),
            "program_version": report.get("version"),
            "audit": audit if isinstance(audit, str) and audit else None,
            "outcome": outcome,
            "report": args.get("report_file") if report else None,
        },
        "diff": {
            "before_header": "%s before" % host,
            "after_header": "%s %s" % (host, "as the run would leave it" if dry_run else "after the run"),
            "before": text(0),
            "after": text(1),
        },
    }


def forecast(verdict, action, package, fields, writes, why, restore, purge):
    """The outcome of a dry run or a report, part by part: the package, the database, the purge."""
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
    elif verdict in ("nothing to do", "already restored"):
        parts.append("nothing to write" if parts else verdict)
    elif verdict in ("not applied", "partly applied"):
        parts.append("the patch is needed (%s)" % verdict)
    elif verdict == "would restore":
        parts.append("would restore %s" % restore["backup"]["path"])
    elif verdict == "nothing to restore":
        parts.append("nothing to restore: the report names no backup")
    elif verdict == "no answer":
        parts.append("the program gave no report: " + (why or "it could not start"))
    else:
        parts.append("%s: %s" % (verdict, why or "no reason given"))
    if purge:
        parts.append("then purge the package")
    return parts
