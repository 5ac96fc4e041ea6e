"""The steps' outputs as the compare scripts read them (each file a step's
output, its last line the step's end marker), and their verdict lines: one
"ok ..." or "FAIL ..." line per figure compared."""
import json


def step_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f if not line.startswith("=== end ")]


def step_json(path):
    text = "\n".join(step_lines(path))
    start, end = text.find("{"), text.rfind("}")
    if start < 0 or end < start:
        raise ValueError(f"{path}: no JSON object")
    return json.loads(text[start:end + 1])


def probe_values(path):
    values = {}
    for line in step_lines(path):
        key, _, value = line.partition(" ")
        values[key] = value
    return values


class Verdicts:
    """Prints a line per figure compared and counts the failures."""

    def __init__(self):
        self.failures = 0

    def same(self, what, ours, theirs):
        if str(ours) == str(theirs):
            print(f"ok {what}: {ours}")
        else:
            self.fail(f"{what}: ours {ours!r}, theirs {theirs!r}")

    def fail(self, text):
        print(f"FAIL {text}")
        self.failures += 1

    def status(self):
        return 1 if self.failures else 0
