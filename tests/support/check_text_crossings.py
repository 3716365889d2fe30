#!/usr/bin/env python3
"""Checks that text crosses the product's edges only through its text module.

usage: check_text_crossings.py SOURCE_ROOT [ALLOWLIST]

Byte work on text belongs to engine/session/qxtext*: case mapping and
letter tests (tolower, toupper, isalpha, isalnum), copies that cut text
under a fixed limit (strncpy, "%.Ns", a memcpy or a length bounded by a
fixed room less one), per-byte cleaning of names (a byte
replaced by '_'), percent-encoding loops ("%%%02X") and tables of
character-set names. Such a use elsewhere in engine/, html/, mail/ and
task/ is allowed only when the allowlist names it, by file and code line,
with the ASCII token it handles (a tag, attribute or header name, a
property word, a MIME type, a number ...) or, for a crossing still open,
what it does. A new use fails the check, and so does an allowlist entry
that matches nothing (the line changed or went: the entry goes too).

Before it looks at the tree, the check runs itself on a small tree of its
own with one use of each kind and fails unless it finds them all.

Allowlist lines: FILE | CODE LINE (stripped, comments left out) | REASON
Exits 1 listing each finding as FILE:LINE: KIND: TEXT.
"""
import os
import re
import sys
import tempfile

PRODUCT_DIRS = ("engine", "html", "mail", "task")
SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp", ".inc")
MODULE = re.compile(r"^engine/session/qxtext[^/]*$")

KINDS = (
    ("case or letter test", re.compile(r"\b(tolower|toupper|isalpha|isalnum)\s*\(")),
    ("fixed-size copy", re.compile(r"\bstrncpy\s*\(")),
    # A copy or a length bounded by a fixed room less its terminator: a
    # cut there falls inside a character unless the module cuts.
    ("copy under a fixed room", re.compile(
        r"\bmem(cpy|move)\s*\(.*(sizeof\s*\(?\w+\)?|\b[A-Z_0-9]+_SIZE)\s*-\s*1\b"
        r"|\?\s*\w+\s*:\s*(sizeof\s*\(?\w+\)?|\b[A-Z_0-9]+_SIZE)\s*-\s*1\b")),
    ("cut at a byte count", re.compile(r"%\.(\d+|\*)s")),
    ("percent-encoding", re.compile(r"%%%02[Xx]")),
    ("per-byte name cleaning", re.compile(r"(\]\s*=\s*'_'|\+=\s*'_'|push_back\('_'\))")),
    ("character-set name table", re.compile(
        r'"(iso-?8859[-_]?\d*|windows-125\d|koi8-?[ru]?|shift_jis|euc-[a-z]+|gb2312|big5|latin-?1|us-ascii|cp125\d)"',
        re.I)),
)


def code_lines(text):
    """The lines of text with their comments blanked (line numbers kept)."""
    out = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return [re.sub(r"//.*", "", line) for line in out.split("\n")]


def sources(root):
    for directory in PRODUCT_DIRS:
        for base, dirs, files in os.walk(os.path.join(root, directory)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(base, name)
                    relative = os.path.relpath(path, root).replace(os.sep, "/")
                    if not MODULE.match(relative):
                        yield path, relative


def findings(root):
    """(file, line number, kind, code line stripped) of every use."""
    found = []
    for path, relative in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = code_lines(f.read())
        for number, line in enumerate(lines, 1):
            for kind, pattern in KINDS:
                if pattern.search(line):
                    found.append((relative, number, kind, line.strip()))
    return found


def read_allowlist(path):
    entries = {}
    problems = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = [p.strip() for p in line.split(" | ")]
            if len(parts) != 3 or not parts[2]:
                problems.append("%s:%d: an entry is FILE | CODE LINE | REASON" % (path, number))
                continue
            entries.setdefault((parts[0], parts[1]), parts[2])
    return entries, problems


def check(root, allowlist):
    """The lines to print for uses the allowlist does not name, and for
    entries that name nothing."""
    entries, problems = read_allowlist(allowlist) if allowlist else ({}, [])
    used = set()
    out = list(problems)
    for relative, number, kind, text in findings(root):
        key = (relative, text)
        if key in entries:
            used.add(key)
            continue
        out.append("%s:%d: %s: %s" % (relative, number, kind, text))
    for key in entries:
        if key not in used:
            out.append("%s: allowlist entry matches no line: %s" % key)
    return out


def self_test():
    """The check finds one planted use of each kind, and lets an allowed one
    and the module's own pass."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "engine", "session"))
        os.makedirs(os.path.join(root, "mail"))
        with open(os.path.join(root, "mail", "planted.cpp"), "w") as f:
            f.write("void f(char* s, char* d) {\n"
                    "  s[0] = (char)tolower(s[0]);\n"
                    "  strncpy(d, s, 8);\n"
                    "  printf(\"%.20s\", s);\n"
                    "  sprintf(d, \"%%%02X\", s[1]);\n"
                    "  d[2] = '_';\n"
                    "  const char* sets[] = {\"koi8-r\", \"windows-1251\"};\n"
                    "  // tolower( in a comment is no use\n"
                    "  if (isalpha(s[3])) d[4] = 0;\n"
                    "  memcpy(d, s, n < NAME_SIZE - 1 ? n : NAME_SIZE - 1);\n"
                    "}\n")
        with open(os.path.join(root, "engine", "session", "qxtext_chars.cpp"), "w") as f:
            f.write("int g(int c) { return tolower(c); }\n")
        allow = os.path.join(root, "allow.txt")
        with open(allow, "w") as f:
            f.write("# planted\nmail/planted.cpp | if (isalpha(s[3])) d[4] = 0; | the letter of a property word\n")
        lines = check(root, allow)
        kinds = {kind for kind, _ in KINDS}
        seen = {line.split(": ")[1] for line in lines if line.startswith("mail/planted.cpp:")}
        if seen != kinds or len(lines) != 7 or any("isalpha" in line or "qxtext" in line for line in lines):
            print("the check misses planted uses:\n  " + "\n  ".join(lines))
            return False
        with open(allow, "a") as f:
            f.write("mail/gone.cpp | x = tolower(y); | a line that went\n")
        if not any("matches no line" in line for line in check(root, allow)):
            print("the check keeps an entry that matches nothing")
            return False
    return True


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if not self_test():
        return 1
    root = sys.argv[1]
    allowlist = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "tests", "support", "text_crossings_allowed.txt")
    lines = check(root, allowlist)
    for line in lines:
        print(line)
    if lines:
        print("%d uses of byte work on text outside engine/session/qxtext*: move them onto the module, or name the "
              "ASCII token each handles in %s" % (len(lines), allowlist))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
