"""The compliance table: each host's latest answer across runs."""
import importlib.util
import json
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "olbra_summary", os.path.join(HERE, "..", "collections", "ansible_collections", "olbra", "patch", "plugins", "action", "summary.py"))
summary = importlib.util.module_from_spec(spec)
spec.loader.exec_module(summary)


def row(host, result, **extra):
    base = {"host": host, "mode": "patch", "result": result, "failed": False, "state": None, "reason": None,
            "exit": 0, "ended": "2026-01-02T00:00:00Z", "package_before": None, "package_action": "none",
            "program_version": "1.0.76", "database": "/srv/%s.mdb" % host}
    base.update(extra)
    return base


class ComplianceTable(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.path = os.path.join(folder.name, "compliance.json")
        earlier = [row("ws-a", "not applied", exit=4), row("ws-b", "nothing to do"), row("ws-c", "busy", failed=True)]
        table = summary.compliance_rows(self.path, earlier, "run-1", "report")
        with open(self.path, "w") as file:
            json.dump({"hosts": table}, file)

    def test_a_later_answer_replaces_the_host_s_row_and_no_answer_keeps_it(self):
        later = [row("ws-a", "patched", package_action="install", state="applied"),
                 row("ws-b", "not reached"), row("ws-c", "not run", failed=True), row("ws-d", "missing", exit=1)]
        table = {r["host"]: r for r in summary.compliance_rows(self.path, later, "run-2", "patch")}
        self.assertEqual(sorted(table), ["ws-a", "ws-b", "ws-c", "ws-d"])
        self.assertEqual((table["ws-a"]["run"], table["ws-a"]["result"], table["ws-a"]["package"]),
                         ("run-2", "patched", "1.0.76"))
        # A host the later run never asked keeps its earlier answer.
        self.assertEqual((table["ws-b"]["run"], table["ws-b"]["result"]), ("run-1", "nothing to do"))
        self.assertEqual((table["ws-c"]["run"], table["ws-c"]["result"]), ("run-1", "busy"))
        self.assertEqual(table["ws-d"]["exit"], 1)

    def test_an_unreadable_table_starts_again(self):
        with open(self.path, "w") as file:
            file.write("{not json")
        table = summary.compliance_rows(self.path, [row("ws-z", "nothing to do")], "run-3", "report")
        self.assertEqual([r["host"] for r in table], ["ws-z"])

    def test_package_after_the_run(self):
        cases = [
            (dict(package_before="1.0.75", package_action="upgrade"), "1.0.76"),
            (dict(package_before=None, package_action="install; purge"), None),
            (dict(package_before="1.0.76", package_action="purge"), None),
            (dict(package_before="1.0.77", package_action="none"), "1.0.77"),
            # A dry run installs nothing, whatever it would do.
            (dict(mode="dry run of patch", package_before=None, package_action="would install"), None),
        ]
        for extra, want in cases:
            with self.subTest(**extra):
                self.assertEqual(summary.installed_after(row("ws", "patched", **extra)), want)

    def test_csv_columns_are_the_legend_s(self):
        table = summary.compliance_rows(self.path, [], "run-4", "report")
        header = summary.csv_text(table, list(summary.LEGEND)).splitlines()[0]
        self.assertEqual(header, ",".join('"%s"' % column for column in summary.LEGEND))


if __name__ == "__main__":
    unittest.main()
