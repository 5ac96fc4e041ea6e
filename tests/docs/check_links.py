#!/usr/bin/env python3
"""Every relative link of the documents resolves.

README.md, CONTRIBUTING.md and docs/*.md: each relative link target of a
Markdown link ([text](target)) or an HTML src/href must be a file or folder
of the tree, and its #anchor, when it has one, a heading of the Markdown
file it names (as GitHub makes anchors of headings). Links to other sites
(a scheme such as https:) are not followed. Text in code blocks and code
spans is no link.

  check_links.py SOURCE_DIR
"""
import os
import re
import sys
import urllib.parse

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML = re.compile(r"""<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*["']([^"']+)["']""", re.I)
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(text):
    """The lines outside fenced code blocks, with code spans blanked."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.lstrip()
        match = re.match(r"(`{3,}|~{3,})", stripped)
        if fence:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence):
                fence = None
            continue
        if match:
            fence = match.group(1)
            continue
        yield number, re.sub(r"(`+)(?:(?!\1).)+?\1", lambda m: " " * len(m.group(0)), line)


def slug(heading):
    """GitHub's anchor of a heading: lower case, markup and punctuation
    dropped, spaces as hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    text = re.sub(r"<[^>]+>", "", text).replace("`", "").lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


_anchors = {}


def anchors(path):
    """The anchors of a Markdown file's headings."""
    cache = _anchors
    if path not in cache:
        found = set()
        counts = {}  # a repeated heading's anchors are base, base-1, ...
        with open(path, encoding="utf-8") as f:
            text = f.read()
        fence = None
        for line in text.split("\n"):
            match = re.match(r"\s*(`{3,}|~{3,})", line)
            if fence:
                if match and match.group(1)[0] == fence[0]:
                    fence = None
                continue
            if match:
                fence = match.group(1)
                continue
            heading = HEADING.match(line)
            if not heading:
                continue
            base = slug(heading.group(2))
            n = counts.get(base, 0)
            counts[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        cache[path] = found
    return cache[path]


def check(root, document):
    failures = []
    with open(document, encoding="utf-8") as f:
        text = f.read()
    checked = 0
    for number, line in prose_lines(text):
        for target in LINK.findall(line) + HTML.findall(line):
            if re.match(r"[a-zA-Z][a-zA-Z0-9+.-]*:", target) or target.startswith("//"):
                continue  # another site, or mailto:
            checked += 1
            where = f"{os.path.relpath(document, root)}:{number}: {target}"
            path, _, anchor = target.partition("#")
            path = urllib.parse.unquote(path)
            resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
            if os.path.relpath(resolved, root).split(os.sep)[0] == "..":
                failures.append(f"{where}: outside the tree")
                continue
            if not os.path.exists(resolved):
                failures.append(f"{where}: no such file")
                continue
            if anchor:
                if not resolved.endswith(".md") or os.path.isdir(resolved):
                    failures.append(f"{where}: an anchor into a file that is not Markdown")
                elif urllib.parse.unquote(anchor).lower() not in anchors(resolved):
                    failures.append(f"{where}: no heading with the anchor #{anchor}")
    return checked, failures


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    documents = [os.path.join(root, name) for name in ("README.md", "CONTRIBUTING.md")]
    docs = os.path.join(root, "docs")
    documents += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    total = 0
    failures = []
    for document in documents:
        if not os.path.isfile(document):
            failures.append(f"{os.path.relpath(document, root)}: missing")
            continue
        checked, found = check(root, document)
        total += checked
        failures += found
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print(f"{len(failures)} of {total} links do not resolve")
        return 1
    print(f"{total} relative links of {len(documents)} documents, all resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main())
