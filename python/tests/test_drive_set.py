"""The module over a drive set of its own, beyond index 9, with drives that
lack figures: drives() finds the drives orvane finds, and each figure is
None exactly where orvane's JSON report has null, the same value
elsewhere. The drives are built with orvane-mkdrive; libOrvaneSim.so reads
one drive directory per process, so the module runs in a child process.

Environment, besides test_orvane's: ORVANE_TEST_MKDRIVE (orvane-mkdrive)
and ORVANE_TEST_CLI (orvane)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

from test_orvane import library_dir

# Four drives past index 9: a full one, one whose SMART page lacks most
# attributes and states no rating, one of another maker (not supported),
# and one whose SMART READ DATA fails (its page file removed below).
DESCRIPTIONS = """
drive 13
model Orvane Test SSD A
serial PYSET0013
firmware SFA10R42
sectors48 500118192
smart-version 2.1
pe-cycle-field 30
bad-block-limit 200
attribute 0x09 8760
attribute 0xA4 412
attribute 0xA6 3
attribute 0xA7 0
attribute 0xC0 17
attribute 0xC2 0x3C00140026
attribute 0xF1 51234

drive 14
model Orvane Test SSD B
serial PYSET0014
firmware SFB20R01
sectors48 250069680
smart-version 2.1
pe-cycle-field 0
bad-block-limit 200
attribute 0x09 120
attribute 0xBE 0

drive 12
model Other Maker SSD
serial OTHER0012
firmware XT1.04
sectors48 250069680
attribute 0x09 99
attribute 0xC2 35

drive 15
model Orvane Test SSD C
serial PYSET0015
firmware SFA10R42
sectors48 500118192
smart-version 2.1
pe-cycle-field 30
attribute 0x09 10
attribute 0xA4 5
"""

# The figures both report, by the module's name: orvane's JSON key.
SHARED = {
    "model": "model", "serial": "serial", "firmware": "firmware",
    "capacity_bytes": "capacity_bytes", "capacity_text": "capacity_text",
    "smart_version": "smart_version", "average_erase_count": "average_erase_count",
    "pe_cycle_rating": "pe_cycle_rating", "temperature_celsius": "temperature_celsius",
    "power_on_hours": "power_on_hours", "later_bad_blocks": "later_bad_blocks",
    "unexpected_power_losses": "unexpected_power_losses", "protect_mode": "protect_mode",
    "health": "health_status", "lifetime_percent": "lifetime_percent",
    "lifetime_days": "lifetime_days", "used_percent": "used_percent",
}

CHILD = """
import dataclasses, json, sys
import orvane
lib = orvane.Library(path=sys.argv[1], simulate=sys.argv[2])
print(json.dumps({"indexes": lib.drive_indexes(),
                  "drives": [dataclasses.asdict(d) for d in lib.drives()],
                  "other": dataclasses.asdict(lib.drive(12)),
                  "repr": repr(lib.lifetime_estimate(13))}))
"""


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        raise unittest.SkipTest("%s names no program" % variable)
    return path


class DriveSetTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        mkdrive = program("ORVANE_TEST_MKDRIVE")
        cli = program("ORVANE_TEST_CLI")
        cls.tmp = tempfile.TemporaryDirectory()
        drives = os.path.join(cls.tmp.name, "drives")
        files = []
        for n, text in enumerate(DESCRIPTIONS.strip().split("\n\n")):
            files.append(os.path.join(cls.tmp.name, "%d.txt" % n))
            with open(files[-1], "w") as out:
                out.write(text + "\n")
        subprocess.run([mkdrive, drives] + files, check=True, capture_output=True)
        os.remove(os.path.join(drives, "15", "smart.bin"))  # SMART READ DATA fails
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        env.pop("ORVANE_SIM_DRIVES", None)
        child = subprocess.run([sys.executable, "-c", CHILD, library_dir(), drives],
                               capture_output=True, text=True, env=env, check=True)
        cls.module = json.loads(child.stdout)
        report = subprocess.run([cli, "--simulate", drives, "--json", "--no-history"],
                                capture_output=True, text=True)
        cls.report = json.loads(report.stdout)
        cls.other = subprocess.run([cli, "--simulate", drives, "--json", "--no-history", "12"],
                                   capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_drives_are_those_orvane_reports(self):
        reported = [d["index"] for d in self.report["drives"] if d["protocol"] == "ATA"]
        self.assertEqual(reported, [13, 14, 15])
        self.assertEqual(self.module["indexes"], reported)
        self.assertEqual([d["index"] for d in self.module["drives"]], reported)

    def test_absent_figures_are_none_where_orvane_has_null(self):
        reported = {d["index"]: d for d in self.report["drives"]}
        other = json.loads(self.other.stdout)["drives"][0]
        for drive in self.module["drives"] + [self.module["other"]]:
            expected = other if drive["index"] == 12 else reported[drive["index"]]
            for name, key in SHARED.items():
                with self.subTest(drive=drive["index"], figure=name):
                    self.assertEqual(drive[name], expected[key])
        by_index = {d["index"]: d for d in self.module["drives"]}
        # What the cases are for: the drive that lacks its attributes and its
        # rating, and the one whose SMART page fails, have None, not 0.
        for name in ("temperature_celsius", "later_bad_blocks", "unexpected_power_losses",
                     "average_erase_count", "protect_mode", "pe_cycle_rating",
                     "lifetime_percent", "lifetime_days"):
            with self.subTest(figure=name):
                self.assertIsNone(by_index[14][name])
                self.assertIsNone(by_index[15][name])
                self.assertIsNotNone(by_index[13][name])
        self.assertEqual(by_index[15]["health"], -123)
        self.assertEqual(by_index[15]["model"], "Orvane Test SSD C")
        self.assertEqual(by_index[14]["power_on_hours"], 120)

    def test_records_say_what_they_hold(self):
        self.assertEqual(self.module["repr"],
                         "LifetimeEstimate(lifetime=931, percentage=86, overlifetime=0)")


if __name__ == "__main__":
    unittest.main()
