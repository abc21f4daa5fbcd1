# The host's turn as one task: on the controller, the host's variables and the report to restore
# from are checked before the host is touched; on the host, one run of the workstation module (two
# where the package must come first: the module says so, and only then is it copied); then, on the
# controller again, the host's JSON report kept in the run's folder and its verdict worked out.
from __future__ import annotations

import json
import os
import re
from datetime import datetime, timezone

from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

from ansible_collections.olbra.patch.plugins.plugin_utils.verdict import parsed_report, verdict_of

# The name goes to the host's account database and into a folder's path: a plain user name.
USER_NAME = re.compile(r"[a-z_][a-z0-9_-]*[$]?\Z")
# What the module on the host takes; the rest of the task's arguments stay on the controller.
HOST_ARGUMENTS = ("package", "package_name", "package_version", "package_sha256", "command", "user", "database",
                  "mode", "backup", "backup_dir", "busy_retries", "busy_delay", "purge", "restore_force",
                  "host_temp_dir")


def now():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Stop(Exception):
    pass


def checked_user(user):
    if user is None:
        return
    if not isinstance(user, str) or not USER_NAME.match(user) or len(user) > 32:
        raise Stop("Check olbra_user: olbra_user %s is no user name (a lower-case letter or _, then lower-case "
                   "letters, digits, _ or -, perhaps a final $; at most 32 characters)" % json.dumps(to_text(user)))


def checked_database(database):
    if database is not None and not (isinstance(database, str) and database.startswith("/")):
        raise Stop("Check olbra_database: olbra_database %s is no absolute path" % json.dumps(to_text(database)))


def restore_report(source, host):
    """The host's report of an earlier run, read on the controller: the copy it names, its checksum
    and the database it was taken of. A run that found the patch in place kept the status, which
    names no copy."""
    path = os.path.join(source, host + ".json") if os.path.isdir(source) else source
    try:
        with open(path, encoding="utf-8") as file:
            report = json.load(file)
    except (OSError, ValueError) as error:
        raise Stop("Read the report to restore from: %s" % error)
    backup = report.get("backup") if isinstance(report, dict) else None
    good = (isinstance(report, dict) and report.get("mode") in ("apply", "status")
            and isinstance(report.get("database"), str) and report["database"].startswith("/")
            and (backup is None or (isinstance(backup, dict) and isinstance(backup.get("path"), str)
                                    and backup["path"].startswith("/")
                                    and re.match(r"[0-9a-f]{64}\Z", str(backup.get("sha256") or "")))))
    if not good:
        raise Stop("Check the report to restore from: the report to restore from must be one of --apply or "
                   "--status, naming the database by its absolute path, and the copy, if any, with its path and "
                   "SHA-256")
    return report


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = dict(self._task.args)
        args.setdefault("package_name", "olbra-patch-nh0108")
        host = task_vars["inventory_hostname"]
        mode = args.get("mode") or "patch"
        dry_run = bool(self._task.check_mode)
        started = args.get("started") or now()
        restore = {}
        seen = {}
        stopped = ""
        try:
            checked_user(args.get("user"))
            checked_database(args.get("database"))
            if mode == "restore":
                report = restore_report(args.get("restore_from") or "", host)
                restore = {"backup": report.get("backup") or {}, "database": report["database"],
                           "force": bool(args.get("restore_force"))}
            seen = self._on_host(args, restore, task_vars)
            if seen.get("unreachable"):
                return seen
            stopped = seen.get("stopped") or ""
        except Stop as stop:
            stopped = str(stop)

        probe = seen.get("probe") or {}
        run = seen.get("run") or {}
        self._keep_report(args.get("report_folder"), host, run if "rc" in run and not run.get("skipped") else probe)
        verdict = verdict_of({
            "host": host, "mode": mode, "dry_run": dry_run, "stopped": stopped, "started": started,
            "probe": probe, "run": run, "newer_fails": args.get("newer_fails"), "report_file": host + ".json",
            "package": {"name": args.get("package_name"), "version": args.get("package_version"),
                        "installed": seen.get("installed") or "", "accepted": bool(seen.get("accepted")),
                        "installed_now": bool(seen.get("installed_now")), "purge": bool(args.get("purge")),
                        "purged": seen.get("purged") or {}},
            "restore": restore,
        }, now())
        result.update(changed=verdict["changed"], diff=verdict["diff"], line=verdict["msg"], row=verdict["row"],
                      host=seen)
        return result

    def _on_host(self, args, restore, task_vars):
        """What the workstation module saw on the host, the package copied there only when it asks."""
        module_args = {key: args[key] for key in HOST_ARGUMENTS if args.get(key) is not None}
        if restore:
            module_args["database"] = restore["database"]
            module_args["restore_backup"] = restore["backup"] or None
        answer = self._ask(module_args, task_vars)
        if not answer.get("needs_package"):
            return answer
        tmpdir = self._connection._shell.tmpdir or self._make_tmp_path()
        try:
            copy = self._connection._shell.join_path(tmpdir, os.path.basename(args["package"]))
            self._transfer_file(args["package"], copy)
            self._fixup_perms2((tmpdir, copy))
            module_args["package_file"] = copy
            return self._ask(module_args, task_vars)
        finally:
            self._remove_tmp_path(tmpdir)

    def _ask(self, module_args, task_vars):
        answer = self._execute_module(module_name="olbra.patch.workstation", module_args=module_args,
                                      task_vars=task_vars)
        if answer.get("unreachable"):
            return answer
        if answer.get("failed") or not isinstance(answer.get("host"), dict):
            # The module's own last words say more than Ansible's "MODULE FAILURE".
            said = [line for line in to_text(answer.get("module_stderr") or "").splitlines() if line.strip()]
            return {"stopped": "Ask the host what the run would do: %s" % (said[-1] if said else answer.get("msg") or "failed")}
        return answer["host"]

    @staticmethod
    def _keep_report(folder, host, answer):
        """The program's JSON report of the host's last answer, the controller's record of the run."""
        if not folder or not parsed_report(answer.get("stdout")):
            return
        path = os.path.join(folder, host + ".json")
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w", encoding="utf-8") as file:
            file.write(answer["stdout"].rstrip("\n") + "\n")
