#!/usr/bin/env python3
"""Checks that the product stands on the platform's API alone.

usage: check_platform_api.py SOURCE_ROOT

The product's sources (engine/, html/, mail/, task/ and the public headers
under include/) must not name the stand-in's own namespace (`qxp::`,
`namespace qxp`) nor include a stand-in-only header: anything under
platform/standin/ or a platform/*_internal.h. The platform's public headers
(platform/*.h) must not declare the namespace nor include those headers
either, or the product would see them through an include of its own.

Before it looks at the tree, the check runs itself on a small tree of its
own with one fault of each kind and fails unless it finds them all.

Exits 1 listing each offending line as FILE:LINE: TEXT.
"""
import os
import re
import sys
import tempfile

PRODUCT_DIRS = ("engine", "html", "mail", "task", "include")
SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp", ".inc")

NAME = re.compile(r"\bqxp::|\bnamespace\s+qxp\b")
STANDIN_INCLUDE = re.compile(r'#\s*include\s*[<"]platform/(standin/[^">]*|[^">/]*_internal\.h)[">]')


def sources(root, directory):
    for base, dirs, files in os.walk(os.path.join(root, directory)):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(base, name)


def public_headers(root):
    platform = os.path.join(root, "platform")
    if not os.path.isdir(platform):
        return
    for name in sorted(os.listdir(platform)):
        if name.endswith(".h") and not name.endswith("_internal.h"):
            yield os.path.join(platform, name)


def code_lines(text):
    """The lines of text with their comments blanked (line numbers kept)."""
    out = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return [re.sub(r"//.*", "", line) for line in out.split("\n")]


def offences(root):
    found = []

    def scan(path, comments_count):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        lines = text.split("\n")
        looked = lines if comments_count else code_lines(text)
        for number, line in enumerate(looked, 1):
            if NAME.search(line) or STANDIN_INCLUDE.search(line):
                found.append("%s:%d: %s" % (os.path.relpath(path, root), number, lines[number - 1].strip()))

    # The product names none of it, not even in a comment; the platform's
    # headers may point tests to the stand-in's hooks in theirs.
    for directory in PRODUCT_DIRS:
        for path in sources(root, directory):
            scan(path, True)
    for path in public_headers(root):
        scan(path, False)
    return found


def self_test():
    faults = {
        "engine/a.cpp": "int x = qxp::getU16(p, 0);\n",
        "mail/b.cpp": '#include "platform/standin/bytes.h"\n',
        "task/c.h": '#include "platform/nsf_internal.h"\n',
        "platform/d.h": "namespace qxp {\n}\n",
        "html/e.cpp": "namespace qxp { void f(); }\n",
    }
    clean = {
        "engine/ok.cpp": '#include "platform/nsfnote.h"\n// qxbytes::getU16\n',
        "platform/standin/f.h": "namespace qxp {\n}\n",
        "platform/h.h": "/* see qxp::setHook */\n// qxp::other\n",
        "tests/g.cpp": "qxp::getU16(p, 0);\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for name, text in {**faults, **clean}.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        seen = {o.split(":", 1)[0] for o in offences(root)}
        return seen == set(faults), seen


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    ok, seen = self_test()
    if not ok:
        print("check_platform_api.py: the self-test found %s" % sorted(seen), file=sys.stderr)
        return 1
    found = offences(sys.argv[1])
    for line in found:
        print(line)
    if found:
        print("%d use(s) of the stand-in's own names or headers in the product" % len(found), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
