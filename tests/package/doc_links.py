#!/usr/bin/env python3
"""Checks that every relative link in the project's Markdown documents leads
to a file of the tree and, where it names one, to a heading of that file (by
the anchors GitHub makes of headings).

    doc_links.py SOURCE_DIR
"""
import pathlib
import re
import sys

DOCS = ["README.md", "CONTRIBUTING.md", "doc/*.md"]
LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} (.*)$")


def anchor(heading):
    text = re.sub(r"[`*_]", "", heading.strip()).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    in_code = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and (m := HEADING.match(line)):
            found.add(anchor(m.group(1)))
    return found


def broken_links(root):
    for pattern in DOCS:
        for doc in sorted(root.glob(pattern)):
            text = re.sub(r"```.*?```", "", doc.read_text(encoding="utf-8"), flags=re.S)
            for target in LINK.findall(text):
                if re.match(r"[a-z]+:", target):
                    continue
                file, _, fragment = target.partition("#")
                dest = (doc.parent / file).resolve() if file else doc
                if not dest.exists():
                    yield f"{doc.relative_to(root)}: {target}: no such file"
                elif fragment and dest.suffix == ".md" and fragment not in anchors(dest):
                    yield f"{doc.relative_to(root)}: {target}: no such heading"


def main():
    problems = list(broken_links(pathlib.Path(sys.argv[1]).resolve()))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
