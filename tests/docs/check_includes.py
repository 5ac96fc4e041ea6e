#!/usr/bin/env python3
"""The include table of docs/architecture.md is the code's.

Each row of the table under "## Which folder includes which" names folders
of src/ (first column) and the folders their files include besides their
own (second column: each `folder/` or `folder/file.h` in backticks; any
other text, a file name without a folder included, is a comment, and
"nothing" an empty set). A file's folder is the
folder of src/ that holds it; an include is "folder/file.h" from src/, or
the public header orvane/orvane.h (the folder `orvane/`). The check: every
folder of src/ with a source file has a row, and each row's set is the set
its files include.

  check_includes.py SOURCE_DIR        the check; prints each difference
  check_includes.py SOURCE_DIR --show the code's table, one row a folder
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)
TICKED = re.compile(r"`([^`]+)`")
SOURCES = (".h", ".cpp", ".c")


def source_folders(src):
    """Each folder of src/ ("ata/", "platform/linux/") with its source files."""
    folders = {}
    for root, _, files in os.walk(src):
        names = sorted(f for f in files if f.endswith(SOURCES))
        if names:
            folder = os.path.relpath(root, src).replace(os.sep, "/") + "/"
            folders[folder] = [os.path.join(root, f) for f in names]
    return folders


def folder_of(include, src, folders):
    """The folder an include names, or None for a header outside the project."""
    if include == "orvane/orvane.h":
        return "orvane/"
    if not os.path.isfile(os.path.join(src, include)):
        return None
    folder = include.rsplit("/", 1)[0] + "/" if "/" in include else ""
    return folder if folder in folders else None


def code_table(src):
    folders = source_folders(src)
    table = {}
    for folder, files in folders.items():
        used = set()
        for path in files:
            with open(path, encoding="utf-8", errors="replace") as f:
                for include in INCLUDE.findall(f.read()):
                    other = folder_of(include, src, folders)
                    if other is not None and other != folder:
                        used.add(other)
        table[folder] = used
    return table


def documented_table(doc_path):
    """The table's rows, by folder, with the line each is on."""
    with open(doc_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    rows = {}
    inside = False
    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            inside = line.strip() == "## Which folder includes which"
            continue
        if not inside or not line.startswith("|") or line.startswith("|---"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or cells[0] == "folder":
            continue
        names = TICKED.findall(cells[0])
        used = set()
        for name in TICKED.findall(cells[1]):
            # A folder, or a header of one; a name without a folder (a file
            # of the row's own) is a comment.
            if name.endswith("/"):
                used.add(name)
            elif "/" in name:
                used.add(name.rsplit("/", 1)[0] + "/")
        for name in names:
            rows[name] = (used, number)
    return rows


def main():
    source = sys.argv[1]
    src = os.path.join(source, "src")
    table = code_table(src)
    if "--show" in sys.argv[2:]:
        for folder in sorted(table):
            print(folder, " ".join(sorted(table[folder])) or "nothing")
        return 0
    rows = documented_table(os.path.join(source, "docs", "architecture.md"))
    failures = []
    for folder in sorted(table):
        if folder not in rows:
            failures.append(f"{folder}: no row in the table (it includes: "
                            f"{' '.join(sorted(table[folder])) or 'nothing'})")
            continue
        used, number = rows[folder]
        for missing in sorted(table[folder] - used):
            failures.append(f"docs/architecture.md:{number}: {folder} includes {missing}, "
                            f"which the table does not say")
        for extra in sorted(used - table[folder]):
            failures.append(f"docs/architecture.md:{number}: {folder} includes no {extra}")
    for folder in sorted(set(rows) - set(table)):
        failures.append(f"docs/architecture.md:{rows[folder][1]}: {folder}: no such folder of src/")
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(failures)} differences in {len(table)} folders")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
