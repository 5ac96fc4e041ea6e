#!/usr/bin/env python3
"""Compares an ATA drive's own word as the probe and the report read it with
smartctl -x -j of the same disk in the same guest: the self-assessment
(smart_status.passed) and each attribute's threshold and whether it is
failing now or failed in the past (ata_smart_attributes.table[].thresh and
when_failed).

  compare_ata.py PROBE DRIVE SMARTCTL [REPORT [REPORT_DRIVE]]

PROBE is the probe step's output and DRIVE the drive index whose keys
("0.SelfAssessment", "0.attr.9.thresh") to read; SMARTCTL the smartctl
step's output; REPORT, when given, an `orvane --all --json` step's output,
whose drive of index REPORT_DRIVE (default DRIVE) has smart_status_passed.
Each file is a step's output (its last line the step's end marker). Prints
one "ok ..." or "FAIL ..." line per figure; exits 1 when one failed.
"""
import json
import sys

from step_output import Verdicts, probe_values, step_json


# The probe's state of an attribute as smartctl's when_failed says it.
WHEN_FAILED = {"failing-now": "now", "in-the-past": "past", "ok": "", "no-threshold": ""}


def main():
    probe = probe_values(sys.argv[1])
    drive = sys.argv[2]
    smartctl = step_json(sys.argv[3])
    verdicts = Verdicts()
    same = verdicts.same

    p = drive + "."
    passed = smartctl.get("smart_status", {}).get("passed")
    said = probe.get(p + "SelfAssessment")
    same("self-assessment", said, {True: "passed", False: "threshold-exceeded"}.get(passed))
    table = smartctl.get("ata_smart_attributes", {}).get("table", [])
    if not table:
        verdicts.fail("smartctl gave no attribute table")
    for attribute in table:
        a = f"{p}attr.{attribute['id']}."
        same(f"attribute {attribute['id']} threshold", probe.get(a + "thresh"),
             attribute.get("thresh"))
        same(f"attribute {attribute['id']} when failed",
             WHEN_FAILED.get(probe.get(a + "state"), probe.get(a + "state")),
             attribute.get("when_failed", ""))
    if len(sys.argv) > 4:
        report = step_json(sys.argv[4])
        index = int(sys.argv[5]) if len(sys.argv) > 5 else int(drive)
        drives = [d for d in report.get("drives", [])
                  if d.get("protocol") == "ATA" and d.get("index") == index]
        if len(drives) != 1:
            verdicts.fail(f"the report has no ATA drive {index}")
        else:
            same(f"the report's smart_status_passed of drive {index}",
                 json.dumps(drives[0].get("smart_status_passed")), json.dumps(passed))
    return verdicts.status()


if __name__ == "__main__":
    sys.exit(main())
