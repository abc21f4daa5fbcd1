#!/usr/bin/python
# The whole of a host's turn in one round trip: the package found, the question, and where the
# answer is "would write" the install, the write and the purge. Its action plugin of the same name
# checks the host's variables first, brings the package when this module asks for it, and works
# out the verdict on the controller.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r"""
module: workstation
short_description: Ask a workstation what the patch would do, and apply it where needed
description:
  - Reads the version of the patch package installed on the host with dpkg. When this version or a
    later one is installed, its command answers the question; otherwise the package is copied into
    a folder of the run under I(host_temp_dir), its SHA-256 checked and its command unpacked and
    asked from there. The folder is removed however the module ends.
  - The question is C(--status --json), or C(--restore FILE --sha256 HEX --dry-run --json) in
    restore mode, run as I(user) with every argument exactly as given (no shell, no expansion of
    C($NAME) or C(~)). Exit 9 (busy) is asked again I(busy_retries) times, I(busy_delay) seconds
    apart.
  - Only where the answer is "would write" (exit 4 or 5 with action C(write)), never in check mode
    or report mode, the package is installed with apt (when this version is not installed) and the
    installed command runs C(--apply) (with C(--backup) into I(backup_dir)/USER/) or C(--restore).
    With I(purge), the package is purged once the patch is in place.
  - The action plugin of the same name runs first on the controller. It checks I(user),
    I(database) and the report to restore from, copies the package to the host only when this
    module asks for it, keeps the host's JSON report in I(report_folder) on the controller, and
    returns the host's verdict (see the role C(olbra.patch.fleet)).
version_added: 1.0.0
author: OLBRA patch team
options:
  package:
    description: The package file on the controller. Copied only to a host that needs it.
    type: path
    required: true
  package_name:
    description: The package's name, as dpkg knows it.
    type: str
    default: olbra-patch-nh0108
  package_version:
    description: The package's version, from its control data. This version or a later one installed counts.
    type: str
    required: true
  package_sha256:
    description: The package's SHA-256; the copy on the host is checked against it.
    type: str
    required: true
  command:
    description: The installed command, by its full path.
    type: path
    default: /usr/bin/olbra-patch-nh0108
  user:
    description:
      - The account whose settings (C(~/.config/OLBRA.ini)) name the database; the command runs as
        this user. A plain user name. Without it, root.
    type: str
  database:
    description: The database file, an absolute path on the host, passed on as written.
    type: str
  mode:
    description: C(patch) asks and applies, C(restore) puts back the copy I(restore) names, C(report) only asks.
    type: str
    choices: [patch, restore, report]
    default: patch
  backup:
    description: Before C(--apply) writes, the command copies the database into I(backup_dir)/USER/.
    type: bool
    default: true
  backup_dir:
    description: The folder of the copies on the host.
    type: str
    default: /var/backups/olbra-patch-nh0108
  busy_retries:
    description: A busy database (exit 9) is asked again this many times.
    type: int
    default: 3
  busy_delay:
    description: Seconds between two attempts against a busy database.
    type: int
    default: 30
  purge:
    description: Purge the package once the patch is in place on the host.
    type: bool
    default: false
  restore_from:
    description:
      - Restore mode, on the controller. The report folder of an earlier run (the host's report is
        HOST.json there) or one report file, by its absolute path.
    type: str
  restore_force:
    description: Restore mode. Passes C(--force).
    type: bool
    default: false
  newer_fails:
    description: A database newer than the patch (superseded) fails the host.
    type: bool
    default: false
  host_temp_dir:
    description: Where the package is copied and unpacked on the host; programs must be allowed to run there.
    type: str
  report_folder:
    description: The run's report folder on the controller; the host's JSON report is kept there as HOST.json.
    type: path
  started:
    description: When the host's turn began (UTC), for its row in the summary. Now, by default.
    type: str
  package_file:
    description: Set by the action plugin, not by a task. Where the package's copy is on the host.
    type: path
  restore_backup:
    description:
      - Set by the action plugin from the report to restore from, not by a task. The copy to put
        back, its C(path) and C(sha256).
    type: dict
notes:
  - Runs as root (C(become)); it switches to I(user) itself for the command, so it needs no ACL
    support on the host. The host needs Python 3.9 or later.
  - Check mode asks and shows what would be written (with C(--diff) the fields before and after);
    nothing is installed or written.
"""

EXAMPLES = r"""
- name: Ask the host, and patch it where needed
  olbra.patch.workstation:
    package: /srv/release/olbra-patch-nh0108_1.0.76_amd64.deb
    package_version: 1.0.76
    package_sha256: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
    user: labtech
    report_folder: /srv/olbra-rollout/reports/20260101T000000Z-patch-abcd1234
  become: true
  register: olbra_verdict

- name: Say what happened
  ansible.builtin.debug:
    msg: "{{ olbra_verdict.line }}"
"""

RETURN = r"""
line:
  description: The host's summary line, HOST, STATE, OUTCOME, reason REASON, backup SHA-256, exit CODE.
  returned: always
  type: str
  sample: "lab-ws-01: applied | Patch successfully applied. | reason - | backup 5e1f... | exit 0"
row:
  description: The host's row in the run's summary (the columns of summary.csv).
  returned: always
  type: dict
host:
  description: What the module saw on the host.
  returned: always
  type: dict
  contains:
    installed:
      description: The version of the package installed before, empty for none.
      type: str
    accepted:
      description: The version installed is this one or later.
      type: bool
    probe:
      description: The question's answer (rc, stdout, stderr, attempts), or skipped.
      type: dict
    run:
      description: The write's answer, or skipped when none was needed.
      type: dict
    installed_now:
      description: The package was installed by this run.
      type: bool
    purged:
      description: What the purge did (changed, failed, msg), or skipped.
      type: dict
    stopped:
      description: Where the host stopped before an answer, and why; empty when it did not.
      type: str
    package_copied:
      description: The package was copied to the host and unpacked there.
      type: bool
"""

import hashlib
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
from datetime import datetime, timezone

from ansible.module_utils.basic import AnsibleModule

BUSY = 9
WOULD_WRITE = (4, 5)
# The command sees the environment sudo would give it: its user's home, a standard PATH.
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class Stop(Exception):
    """The host stops here: STEP: WHY, the summary's outcome."""

    def __init__(self, step, why):
        super().__init__("%s: %s" % (step, why))


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def answer_of(completed, attempts):
    """A command's answer in the shape the verdict reads: rc, stdout, stderr and their lines."""
    stdout = completed.stdout.decode("utf-8", "replace")
    stderr = completed.stderr.decode("utf-8", "replace")
    return {"rc": completed.returncode, "stdout": stdout, "stderr": stderr, "stdout_lines": stdout.splitlines(),
            "stderr_lines": stderr.splitlines(), "attempts": attempts}


class Host:
    def __init__(self, module):
        self.module = module
        self.params = module.params
        self.account = None

    def plain(self, argv, step):
        """Runs a tool of the host as root; its exit code and output."""
        try:
            completed = subprocess.run(argv, cwd="/", stdin=subprocess.DEVNULL, capture_output=True, check=False,
                                       env=dict(os.environ, LC_ALL="C.UTF-8", DEBIAN_FRONTEND="noninteractive"))
        except OSError as error:
            raise Stop(step, str(error))
        return completed.returncode, completed.stdout.decode("utf-8", "replace"), \
            completed.stderr.decode("utf-8", "replace")

    def as_user(self, argv):
        """Runs the patch command as the user whose settings name the database, every argument as
        given, from the root folder (the folder Ansible started in may be closed to that user)."""
        account = self.account or pwd.getpwuid(0)
        env = {"HOME": account.pw_dir, "USER": account.pw_name, "LOGNAME": account.pw_name,
               "SHELL": account.pw_shell or "/bin/sh", "PATH": PATH, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        switch = {}
        if account.pw_uid != os.geteuid():
            switch = {"user": account.pw_uid, "group": account.pw_gid,
                      "extra_groups": os.getgrouplist(account.pw_name, account.pw_gid)}
        try:
            return subprocess.run(argv, cwd="/", env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                  check=False, **switch)
        except OSError as error:
            # The program could not start at all: an answer without a report, as a shell's 126 or 127.
            return subprocess.CompletedProcess(argv, 127, b"", str(error).encode())

    def asked(self, argv):
        """The command's answer, asked again while the database is busy, as the policy says."""
        attempts = 1
        while True:
            completed = self.as_user(argv)
            if completed.returncode != BUSY or attempts > self.params["busy_retries"]:
                return answer_of(completed, attempts)
            time.sleep(self.params["busy_delay"])
            attempts += 1

    def installed_version(self):
        rc, out, err = self.plain(["dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}",
                                   self.params["package_name"]], "Read the installed version of the package")
        # 1: dpkg has never heard of the package.
        if rc not in (0, 1):
            raise Stop("Read the installed version of the package", err.strip() or "dpkg-query ended with %d" % rc)
        found = re.match(r"installed (\S+)", out) if rc == 0 else None
        return found.group(1) if found else ""

    def accepts(self, installed):
        """This version or a later one is installed: the host's dpkg decides (a rebuild, a fix)."""
        if not installed:
            return False
        rc, _out, err = self.plain(["dpkg", "--compare-versions", installed, "ge", self.params["package_version"]],
                                   "Compare the installed version with the package's")
        if rc not in (0, 1):
            raise Stop("Compare the installed version with the package's", err.strip() or "dpkg ended with %d" % rc)
        return rc == 0

    def unpack(self, folder):
        """The package copied into the run's folder, checked, and its command unpacked there."""
        copy = os.path.join(folder, os.path.basename(self.params["package"]))
        try:
            shutil.copyfile(self.params["package_file"], copy)
            os.chmod(copy, 0o644)
        except OSError as error:
            raise Stop("Copy the package to the host", str(error))
        checksum = sha256_of(copy)
        if checksum != self.params["package_sha256"]:
            raise Stop("Check the copy's SHA-256 on the host", "the package copied to the host has the SHA-256 %s, not %s"
                       % (checksum, self.params["package_sha256"]))
        rc, _out, err = self.plain(["dpkg-deb", "-x", copy, os.path.join(folder, "root")], "Unpack the package's command")
        if rc != 0:
            raise Stop("Unpack the package's command", err.strip() or "dpkg-deb ended with %d" % rc)
        return copy, os.path.join(folder, "root") + self.params["command"]

    def install(self, copy):
        # apt, not dpkg, so that the libraries the package depends on come along; it waits for
        # another package manager (unattended upgrades, say) rather than fail.
        rc, out, err = self.plain(["apt-get", "install", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", copy],
                                  "Install the package with apt")
        if rc != 0:
            lines = (err.strip() or out.strip()).splitlines()
            raise Stop("Install the package with apt", lines[-1] if lines else "apt-get ended with %d" % rc)

    def backup_folders(self, user):
        # The program writes the copy as the user it runs as: a folder of that user's own, closed to
        # the others, under a common one that lists nobody's.
        account = self.account or pwd.getpwuid(0)
        top = self.params["backup_dir"]
        try:
            for path, uid, mode in ((top, 0, 0o711), (os.path.join(top, user), account.pw_uid, 0o700)):
                os.makedirs(path, exist_ok=True)
                os.chown(path, uid, -1)
                os.chmod(path, mode)
        except OSError as error:
            raise Stop("Make the backup folders", str(error))

    def purge(self):
        rc, out, err = self.plain(["apt-get", "purge", "-y", "-q", "-o", "DPkg::Lock::Timeout=300",
                                   self.params["package_name"]], "Purge the package after the patch")
        if rc != 0:
            return {"failed": True, "changed": False, "msg": (err.strip() or out.strip() or "apt-get ended with %d" % rc)}
        return {"changed": True}


def restore_arguments(params):
    backup = params["restore_backup"] or {}
    return ["--restore", backup.get("path"), "--sha256", backup.get("sha256")] + (["--force"] if params["restore_force"] else [])


def turn(module, host, seen):
    """The host's turn, its findings in seen; raises Stop where the host stops."""
    params = module.params
    mode = params["mode"]
    user = params["user"] or "root"
    if params["user"]:
        try:
            host.account = pwd.getpwnam(params["user"])
        except KeyError:
            raise Stop("Look up olbra_user on the host", "One or more supplied key could not be found in the database.")
    seen["installed"] = installed = host.installed_version()
    seen["accepted"] = accepted = host.accepts(installed)
    restoring = mode == "restore"
    if restoring and not params["restore_backup"]:
        return
    database = ["--database", params["database"]] if params["database"] else []
    program = params["command"]
    copy = None
    if not accepted:
        if not params["package_file"]:
            # The action plugin copies the package and asks again.
            seen["needs_package"] = True
            return
        try:
            folder = tempfile.mkdtemp(prefix="olbra-patch-", dir=params["host_temp_dir"] or None)
            seen["folder"] = folder
            # The command runs from there as the user.
            os.chmod(folder, 0o755)
        except OSError as error:
            raise Stop("Make a folder of this run for the package on the host", str(error))
        copy, program = host.unpack(folder)
        seen["package_copied"] = True
    if restoring:
        completed = host.as_user([program, "--help"])
        text = completed.stdout.decode("utf-8", "replace")
        if "--restore" not in text or "--dry-run" not in text:
            raise Stop("Check that the command can restore",
                       "%s %s has no --restore --dry-run: install a version that has it (olbra_package) and run again"
                       % (params["package_name"], installed or params["package_version"]))
    # The question, before anything is installed or written. Its JSON decides what follows.
    question = (restore_arguments(params) + ["--dry-run"] if restoring else ["--status"]) + ["--json"] + database
    seen["probe"] = probe = host.asked([program] + question)
    try:
        report = module.from_json(probe["stdout"]) if probe["stdout"].lstrip().startswith("{") else {}
    except ValueError:
        report = {}
    write = (not module.check_mode and mode != "report" and probe["rc"] in WOULD_WRITE
             and isinstance(report, dict) and report.get("action") == "write")
    if write:
        if not accepted:
            host.install(copy)
            seen["installed_now"] = True
        backup = params["backup"] and mode == "patch"
        if backup:
            host.backup_folders(user)
        if restoring:
            arguments = restore_arguments(params)
        else:
            stamp = datetime.now(timezone.utc).strftime("%Y%m%dT%H%M%S.%fZ")
            arguments = ["--apply"] + (["--backup", "%s/%s/%s.mdb" % (params["backup_dir"], user, stamp)] if backup else [])
        seen["run"] = host.asked([params["command"]] + arguments + ["--json"] + database)
    # Once the patch is in place, by this run or an earlier one; a host without the package has
    # nothing to purge, so a run again changes nothing.
    run = seen["run"] if "rc" in seen["run"] else None
    in_place = (run["rc"] == 0) if run else (probe["rc"] == 0 and isinstance(report, dict)
                                             and report.get("action") == "nothing")
    if (mode == "patch" and params["purge"] and not module.check_mode and (installed or seen.get("installed_now"))
            and in_place):
        seen["purged"] = host.purge()


def main():
    module = AnsibleModule(
        argument_spec={
            "package": {"type": "path", "required": True},
            "package_file": {"type": "path"},
            "package_name": {"type": "str", "default": "olbra-patch-nh0108"},
            "package_version": {"type": "str", "required": True},
            "package_sha256": {"type": "str", "required": True},
            "command": {"type": "path", "default": "/usr/bin/olbra-patch-nh0108"},
            "user": {"type": "str"},
            "database": {"type": "str"},
            "mode": {"type": "str", "choices": ["patch", "restore", "report"], "default": "patch"},
            "backup": {"type": "bool", "default": True},
            "backup_dir": {"type": "str", "default": "/var/backups/olbra-patch-nh0108"},
            "busy_retries": {"type": "int", "default": 3},
            "busy_delay": {"type": "int", "default": 30},
            "purge": {"type": "bool", "default": False},
            "restore_backup": {"type": "dict"},
            "restore_from": {"type": "str"},
            "restore_force": {"type": "bool", "default": False},
            "newer_fails": {"type": "bool", "default": False},
            "host_temp_dir": {"type": "str"},
            "report_folder": {"type": "path"},
            "started": {"type": "str"},
        },
        supports_check_mode=True,
    )
    host = Host(module)
    seen = {"installed": "", "accepted": False, "probe": {"skipped": True}, "run": {"skipped": True},
            "installed_now": False, "purged": {"skipped": True}, "stopped": "", "package_copied": False}
    try:
        turn(module, host, seen)
    except Stop as stop:
        seen["stopped"] = str(stop)
    finally:
        folder = seen.pop("folder", None)
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
    seen.setdefault("run", {"skipped": True})
    changed = seen["installed_now"] or (seen["run"].get("rc") == 0 and "skipped" not in seen["run"]) \
        or seen["purged"].get("changed") is True
    module.exit_json(changed=bool(changed), host=seen)


if __name__ == "__main__":
    main()
