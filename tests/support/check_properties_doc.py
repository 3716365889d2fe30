#!/usr/bin/env python3
"""Checks docs/properties.md against the conversion property words the code reads.

usage: check_properties_doc.py SOURCE_ROOT [--list]

The renderer, the MIME writer and the exports (engine/render, engine/mime,
engine/collections and the rich-text item's conversions), the HTML import
(html/import) and the cleaner (html/cleaner) name the property words they
read as string literals ending in "=" ("MaxLineLength=", "Charset="),
whether they pass them straight to a property reader or keep them in a
table of names. The scan takes every such literal whose name is a run of
letters and digits and sets aside the few that are not property words: the
HTML attributes and MIME header parameters the output writes or parses
(always lower case, or holding a colon), the parts of a distinguished name,
and base64 text (long, or the piece of a longer literal written next to
it).

The table rows of docs/properties.md name one word or more in their first
cell, each as `Word=`. Words compare without regard to case, as the property
readers match them.

Exits 1 listing every word the code reads that the table lacks and every row
word the code does not read; --list prints the words found and exits 0.
"""
import os
import re
import sys

SOURCE_DIRS = ("engine/render", "engine/mime", "engine/collections", "html/import", "html/cleaner")
# The rich-text item's conversions; its other files read the properties of
# edits (paragraph margins, link matching), which are not conversions.
SOURCE_FILES = ("engine/rtitem/backend_conversions.cpp", "engine/rtitem/render_note.cpp")
TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)
WORD = re.compile(r'"([A-Za-z][A-Za-z0-9]*)="')
# Literals of the scanned folders that end in "=" but are no property word.
NOT_PROPERTIES = {
    "cn",  # a name's common-name part (CN=...)
    "dl", "do", "z",  # fields of a time zone's stored description, not of a caller's properties
}


def is_property(name):
    if name.lower() in NOT_PROPERTIES:
        return False
    if name == name.lower():  # attributes and header parameters: align=, charset=, name=
        return False
    return len(name) <= 40  # base64 text that happens to end in "="


def continues_literal(text, start):
    """Whether the literal at start is the next piece of one split over
    lines ("..." "...=")."""
    at = start - 1
    while at >= 0 and text[at] in " \t\r\n":
        at -= 1
    return at >= 0 and text[at] == '"'


def source_files(root):
    for folder in SOURCE_DIRS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for file in sorted(files):
                if file.endswith((".cpp", ".h")):
                    yield os.path.join(base, file)
    for file in SOURCE_FILES:
        yield os.path.join(root, file)


def code_words(root):
    words = {}
    for path in source_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        # Literals only, comments left out.
        for m in TOKEN.finditer(text):
            token = m.group(0)
            if not token.startswith('"'):
                continue
            w = WORD.fullmatch(token)
            if w and is_property(w.group(1)) and not continues_literal(text, m.start()):
                line = text.count("\n", 0, m.start()) + 1
                words.setdefault(w.group(1).lower(), (w.group(1), "%s:%d" % (os.path.relpath(path, root), line)))
    return words


def doc_words(path):
    words = {}
    if not os.path.exists(path):
        return words
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.startswith("|"):
                continue
            cells = line.split("|")
            if len(cells) < 3:
                continue
            for w in re.findall(r"`([A-Za-z][A-Za-z0-9]*)=`", cells[1]):
                words.setdefault(w.lower(), number)
    return words


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = argv[1]
    code = code_words(root)
    if "--list" in argv:
        for key in sorted(code):
            print("%s=\t%s" % code[key])
        return 0
    doc_path = os.path.join(root, "docs", "properties.md")
    doc = doc_words(doc_path)
    problems = []
    if not doc:
        problems.append("docs/properties.md: no table rows found")
    for key in sorted(code):
        if key not in doc:
            name, where = code[key]
            problems.append("%s: the code reads %s=; docs/properties.md has no row for it" % (where, name))
    for key in sorted(doc):
        if key not in code:
            problems.append("docs/properties.md:%d: %s= is listed but the code does not read it" % (doc[key], key))
    for p in problems:
        print(p)
    if problems:
        return 1
    print("docs/properties.md lists the %d property words the code reads" % len(code))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
