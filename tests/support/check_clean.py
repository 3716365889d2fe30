#!/usr/bin/env python3
"""End-to-end checks of the HTML cleaner on messy mail-like HTML.

usage: check_clean.py QXCONVERT FIXTURE_DIR
       check_clean.py --text FILE


For each fixture of FIXTURE_DIR (see its README.md):
  - `qxconvert clean FILE "Charset=..."` exits 0;
  - `xmllint --html --noout` of the output writes nothing to standard error
    (its exit status is 0 even on errors); CDATA, which it does not know, is
    left out of this check;
  - the text of the output (data outside script and style, references
    resolved, white space removed) equals that of the input decoded in its
    character set;
  - `qxconvert clean --file FILE "asxhtml numeric"` gives UTF-8 output, and
    in memory `qxconvert clean FILE "asxhtml numeric Charset=..."` output in
    the file's own set; each is well-formed to `xmllint --noout --nonet`
    (told the set of the output in memory by an XML declaration).
Prints one line per failure and exits 1 when there is any.

With --text, prints the text of FILE (read byte for byte as Latin-1, data
outside script and style, references resolved, white space removed) as
UTF-8.
"""
import os
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

# file: (Python codec, cleaner charset, checked by xmllint --html)
FIXTURES = {
    "unclosed.html": ("utf-8", "utf-8", True),
    "misnested.html": ("utf-8", "utf-8", True),
    "script_style.html": ("utf-8", "utf-8", True),
    "cdata.html": ("utf-8", "utf-8", False),
    "windows1252.html": ("cp1252", "latin1", True),
    "latin1.html": ("iso-8859-1", "latin1", True),
    "clean-xhtml.html": ("utf-8", "utf-8", True),
}
# The cleaner's output encoding for each of its charset names.
OUTPUT_CODEC = {"utf-8": "utf-8", "latin1": "iso-8859-1"}


class TextOf(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skip > 0:
            self.skip -= 1

    def handle_data(self, data):
        if self.skip == 0:
            self.parts.append(data)


def text_of(markup):
    parser = TextOf()
    parser.feed(markup)
    parser.close()
    return "".join("".join(parser.parts).split())


def run(command, stdin=None):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def xmllint(arguments, data, scratch):
    path = os.path.join(scratch, "out.html")
    with open(path, "wb") as f:
        f.write(data)
    return run(["xmllint"] + arguments + [path])


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--text":
        with open(sys.argv[2], "rb") as f:
            sys.stdout.write(text_of(f.read().decode("iso-8859-1")))
        return 0
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    qxconvert, directory = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, (codec, charset, lint_html) in sorted(FIXTURES.items()):
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                source = f.read().decode(codec)
            cleaned = run([qxconvert, "clean", path, "Charset=" + charset])
            if cleaned.returncode != 0:
                failures.append("%s: qxconvert clean exit %d: %s" % (name, cleaned.returncode, cleaned.stderr.decode()))
                continue
            if lint_html:
                lint = xmllint(["--html", "--noout"], cleaned.stdout, scratch)
                if lint.stderr:
                    failures.append("%s: xmllint --html: %s" % (name, lint.stderr.decode(errors="replace")))
            expected = text_of(source)
            got = text_of(cleaned.stdout.decode(OUTPUT_CODEC[charset]))
            if got != expected:
                failures.append("%s: text differs\n  input:  %r\n  output: %r" % (name, expected, got))
            for mode, command, codec in (("--file", ["--file", path, "asxhtml numeric"], "utf-8"),
                                         ("in memory", [path, "asxhtml numeric Charset=" + charset],
                                          OUTPUT_CODEC[charset])):
                xhtml = run([qxconvert, "clean"] + command)
                if xhtml.returncode != 0:
                    failures.append("%s: qxconvert clean %s exit %d: %s" %
                                    (name, mode, xhtml.returncode, xhtml.stderr.decode()))
                    continue
                try:
                    xhtml.stdout.decode(codec)
                except UnicodeDecodeError as e:
                    failures.append("%s: asxhtml output %s is not %s: %s" % (name, mode, codec, e))
                declared = b'<?xml version="1.0" encoding="' + codec.encode() + b'"?>\n'
                lint = xmllint(["--noout", "--nonet"], declared + xhtml.stdout, scratch)
                if lint.returncode != 0 or lint.stderr:
                    failures.append("%s: %s not well-formed: %s" % (name, mode, lint.stderr.decode(errors="replace")))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
