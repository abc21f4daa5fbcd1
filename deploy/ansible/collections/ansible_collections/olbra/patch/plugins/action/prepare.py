# What holds for the whole run is checked once, on the controller, before any host is touched: the
# fleet's policy, the package against the SHA-256 the administrator pinned, its name and version
# read from its control data (never from the file's name), and a new folder of this run for the
# reports, which also shows that the folder above it can be written.
from __future__ import annotations

import hashlib
import os
import re
import subprocess
import tempfile
from datetime import datetime, timezone

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

UNTOUCHED = " No host was touched."


def default_report_root():
    state = os.environ.get("XDG_STATE_HOME", "")
    if not state.startswith("/"):
        state = os.path.join(os.environ.get("HOME", os.path.expanduser("~")), ".local", "state")
    return os.path.join(state, "olbra-patch-nh0108", "reports")


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def stop(step, why):
    raise AnsibleActionFail("%s: %s%s" % (step, why, UNTOUCHED))


def check_policy(args):
    mode = args.get("mode")
    percentage = to_text(args.get("max_fail_percentage", 0))
    good = (mode in ("patch", "restore", "report")
            and re.match(r"[0-9]{1,3}%?\Z", percentage) and int(percentage.rstrip("%")) <= 100
            and re.match(r"[0-9]{1,3}\Z", to_text(args.get("busy_retries", 3)))
            and re.match(r"[0-9]{1,4}\Z", to_text(args.get("busy_delay", 30)))
            and (mode != "restore" or to_text(args.get("restore_from") or "").startswith("/")))
    if not good:
        stop("Check the fleet's policy", "olbra_mode is patch, restore (with olbra_restore_from, an absolute path) "
             "or report; olbra_max_fail_percentage a whole number from 0 to 100; olbra_busy_retries and "
             "olbra_busy_delay whole numbers")
    return int(percentage.rstrip("%"))


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        name = args.get("package_name") or "olbra-patch-nh0108"
        package = args.get("package")
        pinned = to_text(args.get("package_sha256") or "").lower()
        root = os.path.expanduser(to_text(args.get("report_dir") or default_report_root()))
        if not (root.startswith("/") and isinstance(package, str) and os.path.isfile(package)
                and re.match(r"[0-9a-f]{64}\Z", pinned)):
            stop("Check the report folder's path and the package's pin",
                 "olbra_report_dir must be an absolute path (%s); olbra_package a package file on the controller; "
                 "olbra_package_sha256 its SHA-256 (64 hexadecimal digits, as sha256sum prints it)" % root)
        max_fail = check_policy(args)
        checksum = sha256_of(package)
        if checksum != pinned:
            stop("Check the package's SHA-256 against olbra_package_sha256",
                 "%s has the SHA-256 %s, not the %s pinned by olbra_package_sha256" % (package, checksum, pinned))
        control = subprocess.run(["dpkg-deb", "--field", package, "Package", "Version"], capture_output=True,
                                 check=False, stdin=subprocess.DEVNULL)
        lines = control.stdout.decode("utf-8", "replace").splitlines()
        if control.returncode != 0:
            stop("Read the package's control data", control.stderr.decode("utf-8", "replace").strip())
        version = next((line[len("Version: "):] for line in lines if line.startswith("Version: ")), "")
        if "Package: " + name not in lines or not re.match(r"[0-9][A-Za-z0-9.+~:-]*\Z", version):
            stop("Check the package's name and version", "%s is no %s package with a version: %s"
                 % (package, name, lines))

        run_started = datetime.now(timezone.utc)
        mode = "dry-run" if self._task.check_mode else args.get("mode")
        try:
            # Its parents as the umask has it; the folder itself the controller user's alone.
            if not os.path.isdir(root):
                os.makedirs(root)
                os.chmod(root, 0o700)
            folder = tempfile.mkdtemp(dir=root, prefix="%s-%s-" % (run_started.strftime("%Y%m%dT%H%M%SZ"), mode))
        except OSError as error:
            raise AnsibleActionFail("The reports of this run cannot be written under %s (%s): set olbra_report_dir to "
                                    "a folder the controller's user may write.%s" % (root, error, UNTOUCHED))
        result.update(changed=False, ansible_facts={
            "olbra_run_folder": folder,
            "olbra_report_root": root,
            "olbra_run_started": run_started.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "olbra_package_facts": {"file": os.path.basename(package), "version": version, "sha256": checksum},
            "olbra_max_fail": max_fail,
        })
        return result
