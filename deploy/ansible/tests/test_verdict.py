"""The host's verdict as a table, and what the summary row takes from the program's two answers.

Run: python3 -m unittest discover -s deploy/ansible/tests
"""
import importlib.util
import json
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "olbra_verdict", os.path.join(HERE, "..", "collections", "ansible_collections", "olbra", "patch", "plugins", "plugin_utils", "verdict.py"))
verdict = importlib.util.module_from_spec(spec)
spec.loader.exec_module(verdict)

DRY, REAL = True, False
# (dry run, mode, exit, action, state, reason, wrote) -> (result, failed, changed)
TABLE = [
    # The dry run of a patch: the JSON's action decides, and a write that would fail fails the host.
    ((DRY, "patch", 0, "nothing", "applied", None, None), ("nothing to do", False, False)),
    ((DRY, "patch", 4, "write", "not applied", None, None), ("would write", False, True)),
    ((DRY, "patch", 5, "write", "partly applied", None, None), ("would write", False, True)),
    ((DRY, "patch", 11, "fail", "not applied", "failed", None), ("would fail", True, False)),
    # A build from before exit 11 said "would fail" with exit 4: the action still fails the host.
    ((DRY, "patch", 4, "fail", "not applied", "failed", None), ("would fail", True, False)),
    ((DRY, "patch", 4, "nothing", "not applied", None, None), ("unclear answer", True, False)),
    ((DRY, "patch", 0, None, "applied", None, None), ("unclear answer", True, False)),
    ((DRY, "patch", 8, "refuse", "not applied", "newer", None), ("superseded", False, False)),
    ((DRY, "patch", 8, "refuse", "not applied", "link", None), ("refused", True, False)),
    ((DRY, "patch", 1, None, None, "missing", None), ("missing", True, False)),
    ((DRY, "patch", 6, None, None, "read-only", None), ("unusable", True, False)),
    ((DRY, "patch", 9, None, None, "busy", None), ("busy", True, False)),
    ((DRY, "patch", 2, None, None, None, None), ("usage error", True, False)),
    # A program that cannot start (a library missing) or gives no report is no success.
    ((DRY, "patch", 127, None, None, None, None), ("no answer", True, False)),
    ((REAL, "patch", 0, None, None, None, None), ("no answer", True, False)),
    ((DRY, "patch", 42, "nothing", "applied", None, None), ("unknown exit 42", True, False)),
    ((DRY, "patch", None, None, None, None, None), ("not run", True, False)),
    # A real run: the write's answer when one was made, the question's when none was needed.
    ((REAL, "patch", 0, "write", "applied", None, True), ("patched", False, True)),
    ((REAL, "patch", 0, "nothing", "applied", None, None), ("already applied", False, False)),
    ((REAL, "patch", 0, "nothing", "applied", None, False), ("already applied", False, False)),
    ((REAL, "patch", 5, "write", "partly applied", "failed", False), ("failed", True, False)),
    ((REAL, "patch", 11, "fail", "not applied", "failed", None), ("failed", True, False)),
    ((REAL, "patch", 8, "refuse", "not applied", "newer", None), ("superseded", False, False)),
    ((REAL, "patch", 3, None, "not applied", None, False), ("failed", True, False)),
    ((REAL, "patch", 77, "write", "applied", None, True), ("unknown exit 77", True, False)),
    # Restore: a database that already holds the copy is done, in a dry run and a real one.
    ((DRY, "restore", 4, "write", "applied", None, None), ("would restore", False, True)),
    ((DRY, "restore", 0, "nothing", "not applied", None, None), ("already restored", False, False)),
    ((DRY, "restore", 8, "refuse", "partly applied", "not restorable", None), ("refused", True, False)),
    ((DRY, "restore", 11, "fail", "applied", "failed", None), ("would fail", True, False)),
    ((REAL, "restore", 0, "write", "not applied", None, True), ("restored", False, True)),
    ((REAL, "restore", 0, "nothing", "not applied", None, False), ("already restored", False, False)),
    ((REAL, "restore", 8, "refuse", "not applied", "not restorable", False), ("refused", True, False)),
    # Report: it asks and never writes; a host fails only when it cannot be asked.
    ((REAL, "report", 4, "write", "not applied", None, None), ("not applied", False, False)),
    ((DRY, "report", 5, "write", "partly applied", None, None), ("partly applied", False, False)),
    ((REAL, "report", 0, "nothing", "applied", None, None), ("nothing to do", False, False)),
    ((REAL, "report", 11, "fail", "not applied", "failed", None), ("would fail", False, False)),
    ((REAL, "report", 1, None, None, "missing", None), ("missing", False, False)),
    ((REAL, "report", 9, None, None, "busy", None), ("busy", True, False)),
    ((REAL, "report", 127, None, None, None, None), ("no answer", True, False)),
]


class DecideTable(unittest.TestCase):
    def test_table(self):
        for (dry_run, mode, code, action, state, reason, wrote), want in TABLE:
            with self.subTest(dry_run=dry_run, mode=mode, exit=code, action=action, state=state):
                self.assertEqual(tuple(verdict.decide(dry_run, mode, code, action, state, reason, wrote)), want)

    def test_superseded_fails_by_policy(self):
        self.assertEqual(tuple(verdict.decide(REAL, "patch", 8, "refuse", "not applied", "newer", None, True)),
                         ("superseded", True, False))


def answer(rc, **report):
    return {"rc": rc, "stdout": json.dumps(report) + "\n", "stderr_lines": []}


FIELD = {"table": "NHBASE", "column": "PRO", "key": "ID = 1", "stored": 100, "patch": 98, "after": None}
STATUS_WRITE = answer(4, mode="status", action="write", state="not applied", changed=False, fields=[FIELD],
                      history={"present": False}, writes={"history": True}, audit=None)
PACKAGE = {"name": "olbra-patch-nh0108", "version": "1.0.76", "installed": "", "accepted": False}


def args(**extra):
    base = {"host": "ws", "mode": "patch", "dry_run": False, "probe": STATUS_WRITE, "run": {"skipped": True},
            "package": dict(PACKAGE), "restore": {}, "started": "2026-01-01T00:00:00Z"}
    base.update(extra)
    return base


class SummaryRow(unittest.TestCase):
    def test_before_is_the_question_s_answer(self):
        # The write's own report says a row names the patch (it added one); "before" must not.
        applied = dict(FIELD, stored=98, after=98)
        run = answer(0, mode="apply", action="write", state="applied", changed=True, fields=[applied],
                     history={"present": True, "added": {"Reason": "x"}}, audit="olbra: applied")
        out = verdict.verdict_of(args(run=run, package=dict(PACKAGE, installed_now=True)), "2026-01-01T00:01:00Z")
        changes = {c["what"]: (c["before"], c["after"]) for c in out["row"]["changes"]}
        self.assertEqual(changes["NHBASE.PRO"], ("100", "98"))
        self.assertEqual(changes["history"], ("no row names the patch", "a row names the patch (one added)"))
        self.assertEqual(changes["package"], ("not installed", "1.0.76"))
        self.assertEqual((out["row"]["result"], out["row"]["state_before"], out["row"]["audit"]),
                         ("patched", "not applied", "olbra: applied"))
        self.assertEqual((out["row"]["started"], out["row"]["ended"]), ("2026-01-01T00:00:00Z", "2026-01-01T00:01:00Z"))
        self.assertTrue(out["changed"])

    def test_audit_absent_or_null(self):
        for audit in ({}, {"audit": None}, {"audit": ""}):
            run = answer(0, mode="apply", action="write", state="applied", changed=True, **audit)
            with self.subTest(audit=audit):
                self.assertIsNone(verdict.verdict_of(args(run=run), "t")["row"]["audit"])

    def test_dry_run_counts_the_package_only_with_a_write(self):
        patched = answer(0, mode="status", action="nothing", state="applied", changed=False)
        for probe, changed, package_action in ((STATUS_WRITE, True, "would install"), (patched, False, "none")):
            with self.subTest(exit=probe["rc"]):
                out = verdict.verdict_of(args(dry_run=True, probe=probe), "t")
                self.assertEqual((out["changed"], out["row"]["package_action"]), (changed, package_action))

    def test_purge_only_when_apt_removed_something(self):
        patched = answer(0, mode="status", action="nothing", state="applied", changed=False)
        cases = [({"skipped": True}, False, "none", False),
                 ({"changed": False}, False, "none", False),
                 ({"changed": True}, True, "purge", False),
                 ({"failed": True, "msg": "dpkg locked"}, False, "none", True)]
        for purged, changed, package_action, failed in cases:
            with self.subTest(purged=purged):
                out = verdict.verdict_of(args(probe=patched, package=dict(PACKAGE, installed="1.0.76", accepted=True,
                                                                         purge=True, purged=purged)), "t")
                self.assertEqual((out["changed"], out["row"]["package_action"], out["row"]["failed"]),
                                 (changed, package_action, failed))

    def test_program_that_cannot_start(self):
        probe = {"rc": 127, "stdout": "", "stderr_lines": ["error while loading shared libraries: libQt6Core.so.6"]}
        out = verdict.verdict_of(args(dry_run=True, probe=probe), "t")
        self.assertEqual((out["row"]["result"], out["row"]["failed"], out["changed"]), ("no answer", True, False))
        self.assertIn("libQt6Core", out["msg"])


if __name__ == "__main__":
    unittest.main()
