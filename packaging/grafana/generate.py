#!/usr/bin/env python3
"""Writes the fleet dashboard and the recording rules it reads.

    packaging/grafana/generate.py          writes both files
    packaging/grafana/generate.py --check  writes nothing; fails, with the
                                           difference, when a file in the
                                           tree is not what it would write

The outputs, kept in the tree and installed by the package:

    packaging/grafana/orvane-fleet.json        the Grafana dashboard
    packaging/prometheus/orvane.recording.yml  its recording rules

Every metric name the two use is in METRICS below, and every query in
RECORDING and PANELS: a renamed metric is one line here, then a run.
Standard library only.
"""

import difflib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DASHBOARD = os.path.join(HERE, "orvane-fleet.json")
RULES = os.path.join(HERE, "..", "prometheus", "orvane.recording.yml")

# The metrics of orvane serve and orvane --prometheus that the dashboard
# and its rules read (docs/output-reference.md).
METRICS = {
    "info": "orvane_drive_info",
    "up": "orvane_drive_up",
    "health": "orvane_health_status",
    "temperature": "orvane_temperature_celsius",
    "power_losses": "orvane_unexpected_power_losses_total",
    "lifetime_wear": "orvane_lifetime_remaining_seconds",
    "lifetime_workload": "orvane_lifetime_by_workload_remaining_seconds",
    "erase_cycles": "orvane_erase_cycles_average",
    "pe_rating": "orvane_pe_cycle_rating",
    "nvme_endurance_used": "orvane_nvme_endurance_used_ratio",
    "percentage_used": "orvane_percentage_used_ratio",
    "written_total": "orvane_written_bytes_total",
    "written_last_day": "orvane_workload_log_written_bytes_last_day",
}
M = METRICS

# What the recording rules keep of each series: a drive of a machine.
BY = "by (job, instance, device)"

# The recording rules: (name, expression, what it is), named
# level:metric:operations. Each keeps the labels job, instance and device.
RECORDING = [
    (
        "instance_device:orvane_lifetime_remaining_seconds:min",
        f"""min {BY} (
  label_replace({M["lifetime_wear"]}, "estimate", "wear", "", "")
  or label_replace({M["lifetime_workload"]}, "estimate", "workload", "", "")
)""",
        "The smaller of the drive's two lifetime estimates (from its wear, and\n"
        "from the wear rate learnt over the days), in seconds. The label\n"
        "`estimate` keeps the two apart until min takes the smaller.",
    ),
    (
        "instance_device:orvane_wear_ratio:max",
        f"""max {BY} (
  label_replace({M["erase_cycles"]} / ({M["pe_rating"]} > 0), "source", "erase_cycles", "", "")
  or label_replace({M["nvme_endurance_used"]}, "source", "nvme", "", "")
  or label_replace({M["percentage_used"]}, "source", "percentage_used", "", "")
)""",
        "The share of the drive's rated endurance used (1 = all of it): average\n"
        "erase cycles against the rated P/E cycles, an NVMe drive's percentage\n"
        "used, or an ATA drive's own percentage used; the largest where a drive\n"
        "gives more than one.",
    ),
    (
        "instance_device:orvane_wear_ratio_per_day:deriv7d",
        """deriv(instance_device:orvane_wear_ratio:max[7d]) * 86400
  and instance_device:orvane_wear_ratio:max""",
        "How fast the drive wears: the share of its rated endurance used per\n"
        "day, the slope over the last 7 days; of the drives that give their wear\n"
        "now (not of one gone in those days).",
    ),
    (
        "instance_device:orvane_written_bytes:increase1d",
        f"""sum {BY} (
  (increase({M["written_total"]}[1d]) and {M["written_total"]})
  or {M["written_last_day"]}
)""",
        "Bytes written to the drive in the last day: the rise of its lifetime\n"
        "counter where it has one, else its workload log's last 24 hours; of\n"
        "the drives that give it now.",
    ),
    (
        "instance_device:orvane_unexpected_power_losses:increase1d",
        f"""sum {BY} (
  increase({M["power_losses"]}[1d]) and {M["power_losses"]}
)""",
        "Unexpected power losses the drive counted in the last day, of the\n"
        "drives that give the count now.",
    ),
]
RECORDED = {name: name for name, _, _ in RECORDING}


def selected(metric):
    """The series of `metric` of the machines and drives the dashboard's
    variables select."""
    return metric + '{instance=~"$instance", device=~"$device"}'


def with_names(expr):
    """`expr` with the drive's serial number and model as labels where
    its info series gives them, and without them where there is none (a
    drive that failed IDENTIFY DEVICE)."""
    on = "on (job, instance, device)"
    return (f"(\n  {expr}\n  * {on} group_left (serial, model) {M['info']}\n)\n"
            f"or {on} {expr}")


HEALTH_NAMES = {"1": "warning", "2": "bad", "-1": "IDENTIFY DEVICE failed",
                "-123": "SMART READ DATA failed"}

# The panels, in reading order, each a dict of:
#   title, description, kind (stat, table, bargauge, timeseries), unit,
#   width and height (of the 24-column grid), targets: [(legend, expr)],
#   and optionally mappings ({value: text}), thresholds ([(value, colour)],
#   the first value None), colours ({legend: colour}), min, max.
PANELS = [
    {
        "title": "Drives by verdict",
        "description": "Drives of the selected machines by their health verdict. "
                       "Not read: IDENTIFY DEVICE or SMART READ DATA failed. No verdict: "
                       "a drive the library does not support that gives nothing of its own "
                       "to judge it by. "
                       "Down or gone: orvane_drive_up 0 (failing, or no longer listed).",
        "kind": "stat", "unit": "short", "width": 24, "height": 4,
        "targets": [
            ("good", f"count({selected(M['health'])} == 0) or vector(0)"),
            ("warning", f"count({selected(M['health'])} == 1) or vector(0)"),
            ("bad", f"count({selected(M['health'])} == 2) or vector(0)"),
            ("not read", f"count({selected(M['health'])} < 0) or vector(0)"),
            ("no verdict", f"count({selected(M['info'])} unless on (job, instance, device) "
                           f"{M['health']}) or vector(0)"),
            ("down or gone", f"count({selected(M['up'])} == 0) or vector(0)"),
        ],
        "thresholds": [(None, "green")],
        "colours": {"good": "green", "warning": "orange", "bad": "red", "not read": "dark-red",
                    "no verdict": "text", "down or gone": "dark-red"},
    },
    {
        "title": "Drives that are not good",
        "description": "Every drive whose verdict is not good, with its machine, "
                       "serial number and model.",
        "kind": "table", "unit": "none", "width": 12, "height": 8,
        "targets": [("", with_names(f"({selected(M['health'])} != 0)"))],
        "mappings": HEALTH_NAMES,
        "thresholds": [(None, "red"), (0, "green"), (1, "orange"), (2, "red")],
    },
    {
        "title": "Drives down or gone",
        "description": "Drives that failed at the last refresh or that the system no "
                       "longer lists (orvane_drive_up 0; a gone drive has its serial "
                       "number label).",
        "kind": "table", "unit": "none", "width": 12, "height": 8,
        "targets": [("", f"{selected(M['up'])} == 0")],
        "mappings": {"0": "down or gone"},
        "thresholds": [(None, "red")],
    },
    {
        "title": "Fewest days of lifetime left",
        "description": "The 10 drives with the least remaining lifetime, the smaller "
                       "of its two estimates (wear, and wear rate over the days).",
        "kind": "bargauge", "unit": "s", "width": 12, "height": 10, "min": 0,
        "targets": [("{{instance}} {{device}} ({{serial}})", with_names(
            f"bottomk(10, {selected(RECORDED['instance_device:orvane_lifetime_remaining_seconds:min'])})"))],
        "thresholds": [(None, "red"), (30 * 86400, "orange"), (90 * 86400, "green")],
    },
    {
        "title": "Most worn drives",
        "description": "The 10 drives that used the largest share of their rated "
                       "endurance (erase cycles against the rating, or percentage used).",
        "kind": "bargauge", "unit": "percentunit", "width": 12, "height": 10, "min": 0,
        "max": 1,
        "targets": [("{{instance}} {{device}} ({{serial}})", with_names(
            f"topk(10, {selected(RECORDED['instance_device:orvane_wear_ratio:max'])})"))],
        "thresholds": [(None, "green"), (0.8, "orange"), (0.95, "red")],
    },
    {
        "title": "Wear per day",
        "description": "The share of the rated endurance each drive uses per day, "
                       "over the last 7 days.",
        "kind": "timeseries", "unit": "percentunit", "width": 12, "height": 9,
        "targets": [("{{instance}} {{device}}",
                     selected(RECORDED["instance_device:orvane_wear_ratio_per_day:deriv7d"]))],
    },
    {
        "title": "Bytes written per day",
        "description": "Bytes written to each drive in the last day.",
        "kind": "timeseries", "unit": "decbytes", "width": 12, "height": 9, "min": 0,
        "targets": [("{{instance}} {{device}}",
                     selected(RECORDED["instance_device:orvane_written_bytes:increase1d"]))],
    },
    {
        "title": "Temperature",
        "description": "Each drive's temperature; the alert OrvaneTemperatureHigh "
                       "fires above 70 °C.",
        "kind": "timeseries", "unit": "celsius", "width": 12, "height": 9,
        "targets": [("{{instance}} {{device}}", selected(M["temperature"]))],
        "thresholds": [(None, "green"), (60, "orange"), (70, "red")],
    },
    {
        "title": "Unexpected power losses per day",
        "description": "Unexpected power losses each drive counted in the last day.",
        "kind": "timeseries", "unit": "short", "width": 12, "height": 9, "min": 0,
        "targets": [("{{instance}} {{device}}",
                     selected(RECORDED["instance_device:orvane_unexpected_power_losses:increase1d"]))],
    },
]

DATASOURCE = {"type": "prometheus", "uid": "${datasource}"}


def thresholds(steps):
    return {"mode": "absolute",
            "steps": [{"color": colour, "value": value} for value, colour in steps]}


def panel(number, spec, x, y):
    instant = spec["kind"] != "timeseries"
    targets = []
    for i, (legend, expr) in enumerate(spec["targets"]):
        target = {"datasource": DATASOURCE, "refId": chr(ord("A") + i), "expr": expr,
                  "legendFormat": legend or "__auto", "instant": instant,
                  "range": not instant}
        if spec["kind"] == "table":
            target["format"] = "table"
        targets.append(target)
    defaults = {"unit": spec["unit"]}
    for key in ("min", "max"):
        if key in spec:
            defaults[key] = spec[key]
    if "mappings" in spec:
        defaults["mappings"] = [{"type": "value", "options": {
            value: {"text": text, "index": i} for i, (value, text) in
            enumerate(spec["mappings"].items())}}]
    if "thresholds" in spec:
        defaults["thresholds"] = thresholds(spec["thresholds"])
        defaults["color"] = {"mode": "thresholds"}
    if spec["kind"] == "timeseries":
        defaults["custom"] = {"drawStyle": "line", "lineWidth": 1, "fillOpacity": 0,
                              "showPoints": "never", "spanNulls": False}
        defaults.setdefault("color", {"mode": "palette-classic"})
    options = {
        "stat": {"reduceOptions": {"calcs": ["lastNotNull"], "fields": "", "values": False},
                 "colorMode": "value", "graphMode": "none", "textMode": "value_and_name",
                 "orientation": "horizontal", "justifyMode": "auto"},
        "table": {"showHeader": True, "cellHeight": "sm",
                  "footer": {"show": False, "reducer": ["sum"], "fields": ""}},
        "bargauge": {"reduceOptions": {"calcs": ["lastNotNull"], "fields": "", "values": False},
                     "displayMode": "gradient", "orientation": "horizontal",
                     "showUnfilled": True, "valueMode": "color"},
        "timeseries": {"legend": {"displayMode": "table", "placement": "right",
                                  "showLegend": True, "calcs": ["lastNotNull", "max"]},
                       "tooltip": {"mode": "multi", "sort": "desc"}},
    }[spec["kind"]]
    overrides = [{"matcher": {"id": "byName", "options": legend},
                  "properties": [{"id": "color", "value": {"mode": "fixed", "fixedColor": colour}}]}
                 for legend, colour in spec.get("colours", {}).items()]
    result = {
        "id": number, "type": spec["kind"], "title": spec["title"],
        "description": spec["description"], "datasource": DATASOURCE,
        "gridPos": {"h": spec["height"], "w": spec["width"], "x": x, "y": y},
        "fieldConfig": {"defaults": defaults, "overrides": overrides},
        "options": options, "targets": targets,
    }
    if spec["kind"] == "table":
        # The labels as columns; the series' name, time and job left out.
        result["transformations"] = [{"id": "organize", "options": {
            "excludeByName": {"Time": True, "__name__": True, "job": True},
            "renameByName": {"Value": "verdict" if "mappings" in spec
                             and "1" in spec["mappings"] else "state"}}}]
    return result


def variable(name, label, query):
    return {
        "name": name, "label": label, "type": "query", "datasource": DATASOURCE,
        "query": {"query": query, "refId": name}, "definition": query,
        "refresh": 2, "sort": 1, "multi": True, "includeAll": True,
        # What "All" stands for in the queries: every value, also one the
        # list has not caught up with.
        "allValue": ".*", "current": {"selected": True, "text": ["All"], "value": ["$__all"]},
        "options": [], "hide": 0, "regex": "", "skipUrlSync": False,
    }


def dashboard():
    panels = []
    x = y = row_height = 0
    for number, spec in enumerate(PANELS, start=1):
        if x + spec["width"] > 24:
            x, y, row_height = 0, y + row_height, 0
        panels.append(panel(number, spec, x, y))
        x += spec["width"]
        row_height = max(row_height, spec["height"])
    return {
        "title": "Orvane fleet",
        "uid": "orvane-fleet",
        "description": "The SSDs of every machine that orvane serve (or orvane "
                       "--prometheus through node_exporter) reports: verdicts, "
                       "lifetime, wear, writes, temperatures, power losses, drives gone.",
        "tags": ["orvane", "ssd"],
        "timezone": "browser",
        "editable": True,
        "graphTooltip": 1,
        "refresh": "1m",
        "time": {"from": "now-7d", "to": "now"},
        "schemaVersion": 39,
        "version": 1,
        "links": [],
        "annotations": {"list": [{
            "builtIn": 1, "datasource": {"type": "grafana", "uid": "-- Grafana --"},
            "enable": True, "hide": True, "iconColor": "rgba(0, 211, 255, 1)",
            "name": "Annotations & Alerts", "type": "dashboard"}]},
        "templating": {"list": [
            {"name": "datasource", "label": "Data source", "type": "datasource",
             "query": "prometheus", "current": {}, "hide": 0, "options": [], "regex": "",
             "refresh": 1, "skipUrlSync": False},
            variable("instance", "Machine", f"label_values({M['info']}, instance)"),
            variable("device", "Drive",
                     f'label_values({M["info"]}{{instance=~"$instance"}}, device)'),
        ]},
        "panels": panels,
    }


def rules():
    lines = [
        "# Recording rules for the dashboard's heavy queries "
        "(packaging/grafana/orvane-fleet.json).",
        "# Written by packaging/grafana/generate.py: change that, and run it.",
        "# Load beside orvane.rules.yml; orvane.rules.test.yml tests both.",
        "groups:",
        "  - name: orvane-recording",
        "    rules:",
    ]
    for name, expr, what in RECORDING:
        lines += [f"      # {line}" for line in what.splitlines()]
        lines += [f"      - record: {name}", "        expr: |"]
        lines += [f"          {line}" for line in expr.splitlines()]
    return "\n".join(lines) + "\n"


def main(argv):
    check = argv[1:] == ["--check"]
    if argv[1:] and not check:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for spec in PANELS:
        assert spec["unit"], spec["title"]
    outputs = {DASHBOARD: json.dumps(dashboard(), indent=2, ensure_ascii=False) + "\n",
               RULES: rules()}
    stale = 0
    for path, text in outputs.items():
        if not check:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            continue
        try:
            with open(path, encoding="utf-8") as f:
                old = f.read()
        except OSError as e:
            print(f"{path}: {e.strerror}", file=sys.stderr)
            stale += 1
            continue
        if old != text:
            stale += 1
            sys.stderr.writelines(difflib.unified_diff(
                old.splitlines(True), text.splitlines(True), path, "generate.py"))
    if stale:
        print(f"{sys.argv[0]}: {stale} file(s) differ from what it writes: run it",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
