#!/usr/bin/env python3
"""Compares the NVMe probe's figures with smartctl -x -j and nvme-cli's
smart-log and id-ctrl (-o json) of the same guest, field by field.

  compare_nvme.py PROBE SMARTCTL SMART_LOG ID_CTRL

Each file is a step's output (its last line the step's end marker). Prints
one "ok ..." or "FAIL ..." line per field; exits 1 when one failed.
"""
import sys

from step_output import Verdicts, probe_values, step_json


def main():
    probe = probe_values(sys.argv[1])
    smartctl = step_json(sys.argv[2])
    smart_log = step_json(sys.argv[3])
    id_ctrl = step_json(sys.argv[4])
    verdicts = Verdicts()
    same = verdicts.same

    p = "nvme0."
    health = smartctl.get("nvme_smart_health_information_log", {})
    same("model = smartctl model_name", probe.get(p + "model"), smartctl.get("model_name"))
    same("serial = smartctl serial_number", probe.get(p + "serial"), smartctl.get("serial_number"))
    same("firmware = smartctl firmware_version", probe.get(p + "firmware"),
         smartctl.get("firmware_version"))
    same("model = nvme id-ctrl mn", probe.get(p + "model"), str(id_ctrl.get("mn", "")).strip())
    same("serial = nvme id-ctrl sn", probe.get(p + "serial"), str(id_ctrl.get("sn", "")).strip())
    same("firmware = nvme id-ctrl fr", probe.get(p + "firmware"),
         str(id_ctrl.get("fr", "")).strip())
    same("vendor id = nvme id-ctrl vid", probe.get(p + "vendor_id"), id_ctrl.get("vid"))
    same("namespace count = nvme id-ctrl nn", probe.get(p + "namespace_count"), id_ctrl.get("nn"))
    # nvme-cli writes the 128-bit capacity as a decimal text.
    tnvmcap = int(str(id_ctrl.get("tnvmcap", 0)))
    same("total capacity = nvme id-ctrl tnvmcap", probe.get(p + "total_capacity"),
         tnvmcap if tnvmcap else "absent")
    for ours, theirs in (("warning_temperature", "wctemp"), ("critical_temperature", "cctemp")):
        kelvin = id_ctrl.get(theirs, 0)
        same(f"{ours} = nvme id-ctrl {theirs} - 273", probe.get(p + ours),
             kelvin - 273 if kelvin else "absent")

    same("critical warning = smartctl", probe.get(p + "critical_warning"),
         health.get("critical_warning"))
    same("critical warning = nvme smart-log", probe.get(p + "critical_warning"),
         smart_log.get("critical_warning"))
    same("temperature = smartctl (C)", probe.get(p + "temperature"), health.get("temperature"))
    same("temperature = nvme smart-log (K) - 273", probe.get(p + "temperature"),
         smart_log.get("temperature", 0) - 273 if smart_log.get("temperature") else "absent")
    pairs = [
        ("available_spare", "available_spare", "avail_spare"),
        ("spare_threshold", "available_spare_threshold", "spare_thresh"),
        ("percentage_used", "percentage_used", "percent_used"),
        ("data_units_read", "data_units_read", "data_units_read"),
        ("data_units_written", "data_units_written", "data_units_written"),
        ("host_read_commands", "host_reads", "host_read_commands"),
        ("host_write_commands", "host_writes", "host_write_commands"),
        ("controller_busy_minutes", "controller_busy_time", "controller_busy_time"),
        ("power_cycles", "power_cycles", "power_cycles"),
        ("power_on_hours", "power_on_hours", "power_on_hours"),
        ("unsafe_shutdowns", "unsafe_shutdowns", "unsafe_shutdowns"),
        ("media_errors", "media_errors", "media_errors"),
        ("error_log_entries", "num_err_log_entries", "num_err_log_entries"),
    ]
    for ours, theirs_smartctl, theirs_cli in pairs:
        same(f"{ours} = smartctl {theirs_smartctl}", probe.get(p + ours),
             health.get(theirs_smartctl))
        same(f"{ours} = nvme smart-log {theirs_cli}", probe.get(p + ours),
             smart_log.get(theirs_cli))
    # smartctl's own verdict: passed unless a critical warning is set.
    passed = smartctl.get("smart_status", {}).get("passed")
    same("verdict good exactly when smartctl says passed", probe.get(p + "verdict") == "good",
         passed)
    return verdicts.status()


if __name__ == "__main__":
    sys.exit(main())
