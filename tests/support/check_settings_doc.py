#!/usr/bin/env python3
"""Checks docs/settings.md against the notes.ini keys the product reads.

usage: check_settings_doc.py SOURCE_ROOT [--list]

It scans the C++ sources under engine/, mail/, task/ and html/ and recognises:
- the first argument of a reader call (OSGetEnvironmentString,
  OSGetEnvironmentLong and the wrappers env_text, env_short, translated_slot,
  MyGetEnvironmentString, env_decimal, iniNumber) when it is a string literal;
- when it is a variable or an array element, the keys that variable gets in
  the same file: the formats of `snprintf(VAR, size, FORMAT, ...)` (every
  literal of the format, so `c ? "A%d" : "B%d"` gives both; `%d` becomes a
  number pattern `<n>`, `%s` takes a literal argument, or the literals a named
  argument is initialised with, else the pattern `<name>`), and the literals
  of its initialiser (`const char* key = c ? "A" : "B";`, the kKeys table
  `kKeys[4] = {"StaticFont1", ...}`). A variable that is the key parameter of
  a reader wrapper is the wrapper's own and is skipped; any other variable
  whose keys cannot be found fails the check.

The table rows of docs/settings.md name a key in their first cell: `Key`,
`KeyName<name>` for a key built from a name, or `Key1`..`KeyN` for a numbered
key. Keys compare without regard to case, as notes.ini does. A literal key the
code reads that a numbered row covers (QUILLimitToDB1 under
`QUILLimitToDB1`..`QUILLimitToDBN`) needs no row of its own.

Exits 1 listing every key the code reads that the table lacks and every row
the code does not read; --list prints the keys found and exits 0.
"""
import os
import re
import sys

READERS = ("OSGetEnvironmentString", "OSGetEnvironmentLong", "env_text", "env_short", "translated_slot",
           "MyGetEnvironmentString", "env_decimal", "iniNumber")
SOURCE_DIRS = ("engine", "mail", "task", "html")

TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)
LITERAL = re.compile(r'"((?:\\.|[^"\\\n])*)"')
CALL = re.compile(r'\b(' + "|".join(READERS) + r')\s*\(')
SPEC = re.compile(r'%[-+ #0]*\d*(?:\.\d+)?[hlzjt]*([dius])')


def strip_comments(text):
    return TOKEN.sub(lambda m: m.group(0) if m.group(0)[0] in "\"'" else re.sub(r"[^\n]", " ", m.group(0)), text)


def call_arguments(text, start):
    """The top-level arguments of the call whose '(' is at text[start - 1]."""
    args, depth, i, begin = [], 0, start, start
    while i < len(text):
        c = text[i]
        if c in "\"'":
            m = TOKEN.match(text, i)
            i = m.end() if m else i + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append(text[begin:i].strip())
                return args
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[begin:i].strip())
            begin = i + 1
        i += 1
    return args


def initialiser_literals(text, name):
    """Literals a variable is initialised or assigned with in this file,
    leaving out those that are the first argument of a call."""
    found = []
    for m in re.finditer(r'\b' + re.escape(name) + r'\s*(?:\[\w*\])?\s*=\s*([^;]*);', text):
        value = re.sub(r'\w+\s*\(\s*"(?:\\.|[^"\\])*"', "", m.group(1))
        found += LITERAL.findall(value)
    return found


def format_keys(text, args):
    """Keys an snprintf(VAR, size, FORMAT, ...) call builds."""
    if len(args) < 3:
        return []
    keys = []
    for fmt in LITERAL.findall(args[2]):
        results = [""]
        rest, pos, argument = args[3:], 0, 0
        for m in SPEC.finditer(fmt):
            results = [r + fmt[pos:m.start()] for r in results]
            pos = m.end()
            arg = rest[argument] if argument < len(rest) else ""
            argument += 1
            if m.group(1) != "s":
                results = [r + "<n>" for r in results]
                continue
            literals = LITERAL.findall(arg) if arg.startswith('"') else []
            if not literals and re.fullmatch(r"\w+", arg):
                literals = initialiser_literals(text, arg)
            results = [r + v for r in results for v in (literals or ["<name>"])]
        keys += [r + fmt[pos:] for r in results]
    return keys


def wrapper_parameters(text):
    """The key parameters of the reader wrappers defined in this file."""
    names = set()
    for m in re.finditer(r'\b(?:' + "|".join(READERS) + r')\s*\(\s*const\s+char\s*\*\s*(\w+)', text):
        names.add(m.group(1))
    return names


def code_keys(root):
    keys, problems = {}, []
    for folder in SOURCE_DIRS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for file in sorted(files):
                if not file.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(base, file)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = strip_comments(f.read())
                own = wrapper_parameters(text)
                for m in CALL.finditer(text):
                    args = call_arguments(text, m.end())
                    first = args[0] if args else ""
                    where = "%s:%d" % (os.path.relpath(path, root), text.count("\n", 0, m.start()) + 1)
                    if first.startswith('"'):
                        found = LITERAL.findall(first)[:1]
                    else:
                        var = re.match(r"(\w+)", first)
                        if var is None or re.match(r"const\b", first):
                            continue  # a declaration, not a call
                        name = var.group(1)
                        found = []
                        for s in re.finditer(r'\bsnprintf\s*\(\s*' + re.escape(name) + r'\s*,', text):
                            line = "%s:%d" % (os.path.relpath(path, root), text.count("\n", 0, s.start()) + 1)
                            for key in format_keys(text, call_arguments(text, text.index("(", s.start()) + 1)):
                                keys.setdefault(key, line)
                        found += initialiser_literals(text, name)
                        if not found and not re.search(r'\bsnprintf\s*\(\s*' + re.escape(name) + r'\s*,', text):
                            if name not in own:
                                problems.append("%s: cannot tell which key %s holds" % (where, first))
                            continue
                    for key in found:
                        keys.setdefault(key, where)
    return keys, problems


def pattern(key):
    """A key as a regular expression: <n> a number, <name> any name."""
    out = ""
    for part in re.split(r"(<n>|<name>)", key):
        out += r"\d+" if part == "<n>" else r"\w+" if part == "<name>" else re.escape(part)
    return re.compile(out + "$", re.I)


def doc_keys(path):
    keys = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.startswith("|"):
                continue
            cell = line.split("|")[1].strip()
            m = re.fullmatch(r"`(\w+)1`\s*\.\.\s*`\1N`", cell)
            if m:
                keys[m.group(1) + "<n>"] = number
                continue
            m = re.fullmatch(r"`([$\w]+(?:<name>)?)`", cell)
            if m:
                keys[m.group(1)] = number
    return keys


def covers(a, b):
    """True when key or pattern a takes in key or pattern b."""
    if a.lower() == b.lower():
        return True
    return "<" not in b and pattern(a).match(b) is not None


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = sys.argv[1]
    code, problems = code_keys(root)
    if "--list" in sys.argv[2:]:
        for key in sorted(code, key=str.lower):
            print("%-36s %s" % (key, code[key]))
        return 0
    doc = doc_keys(os.path.join(root, "docs", "settings.md"))
    if not doc:
        problems.append("docs/settings.md: no table rows found")
    for key, where in sorted(code.items(), key=lambda kv: kv[0].lower()):
        if not any(covers(d, key) for d in doc):
            problems.append("%s: the code reads %s; docs/settings.md has no row for it" % (where, key))
    for key, line in sorted(doc.items(), key=lambda kv: kv[1]):
        if not any(covers(key, c) or covers(c, key) for c in code):
            problems.append("docs/settings.md:%d: %s is listed but the code does not read it" % (line, key))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        return 1
    print("docs/settings.md lists the %d keys the code reads" % len(code))
    return 0


if __name__ == "__main__":
    sys.exit(main())
