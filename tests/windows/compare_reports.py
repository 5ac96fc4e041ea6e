#!/usr/bin/env python3
"""Compares two orvane JSON documents field by field, apart from paths and
versions: orvane.exe's on Windows and orvane's on Linux, over the same
virtual drives.

    compare_reports.py WINDOWS.json LINUX.json

The command line, the library's path and both versions are left out; in
every other text the virtual drive directory of each document becomes
"<DIR>" and the folder separators "/", so that a drive's path and the
messages that name it are still compared. Prints one line per difference
and exits 1 when there is one.
"""
import json
import sys

IGNORED = {"command_line", "library", "library_version", "orvane_version"}


def normalise(value, directory, separator):
    if isinstance(value, dict):
        return {k: normalise(v, directory, separator) for k, v in value.items() if k not in IGNORED}
    if isinstance(value, list):
        return [normalise(v, directory, separator) for v in value]
    if isinstance(value, str):
        if directory:
            value = value.replace(directory, "<DIR>")
        return value.replace(separator, "/") if separator != "/" else value
    return value


def differences(a, b, where):
    if type(a) is not type(b):
        yield f"{where}: {json.dumps(a)} vs {json.dumps(b)}"
    elif isinstance(a, dict):
        for key in list(a) + [k for k in b if k not in a]:
            if key not in b:
                yield f"{where}.{key}: only in the first ({json.dumps(a[key])})"
            elif key not in a:
                yield f"{where}.{key}: only in the second ({json.dumps(b[key])})"
            else:
                yield from differences(a[key], b[key], f"{where}.{key}")
        if list(a) != list(b) and set(a) == set(b):
            yield f"{where}: the keys come in another order"
    elif isinstance(a, list):
        if len(a) != len(b):
            yield f"{where}: {len(a)} entries vs {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            yield from differences(x, y, f"{where}[{i}]")
    elif a != b:
        yield f"{where}: {json.dumps(a)} vs {json.dumps(b)}"


def main():
    documents = []
    for path, separator in ((sys.argv[1], "\\"), (sys.argv[2], "/")):
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
        directory = document.get("drives_directory") or ""
        documents.append(normalise(document, directory, separator))
    found = list(differences(documents[0], documents[1], "$"))
    for line in found:
        print("FAIL: " + line)
    fields = sum(1 for _ in leaves(documents[0]))
    if not found:
        print(f"same: {fields} fields, {len(documents[0].get('drives', []))} drives")
    return 1 if found else 0


def leaves(value):
    if isinstance(value, dict):
        for v in value.values():
            yield from leaves(v)
    elif isinstance(value, list):
        for v in value:
            yield from leaves(v)
    else:
        yield value


if __name__ == "__main__":
    sys.exit(main())
