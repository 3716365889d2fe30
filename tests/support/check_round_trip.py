#!/usr/bin/env python3
"""Round trip of the engine's own markup through the HTML import.

usage: check_round_trip.py QXDB QXCONVERT DB ITEM.cd...

For each stored rich-text item: stored in a new note of DB, rendered with
`qxconvert html`, that HTML imported into a new memo (`qxconvert import`),
saved, and rendered again. The second rendering must pass `tidy -e -q`
(exit 0 or 1) and hold the first one's text (html.parser's data outside
head, script and style, white space removed), leaving out the captions of
buttons and the text of form fields (button, select, option, textarea):
the import turns a button's caption into ordinary text and a field into a
control of its own, so each such text of the first rendering is also taken
out of the second once.
Prints one line per failure and exits 1 when there is any.
"""
import os
import subprocess
import sys
import tempfile
from html.parser import HTMLParser


class Text(HTMLParser):
    SKIP = {"head", "script", "style", "title", "button", "select", "option", "textarea"}
    VOID = {"br", "hr", "img", "input", "meta", "link", "col", "area", "base", "wbr"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.pieces = []
        self.controls = []  # the text of each button and field, white space removed

    def handle_starttag(self, tag, attrs):
        if tag not in self.VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i] == tag:
                del self.stack[i:]
                return

    def handle_data(self, data):
        if not any(tag in self.SKIP for tag in self.stack):
            self.pieces.append(data.replace("\xa0", " "))
        elif not any(tag in ("head", "script", "style", "title") for tag in self.stack):
            self.controls.append("".join(data.split()))

    def text(self):
        return "".join("".join(p.split()) for p in self.pieces)


def parsed(html):
    p = Text()
    p.feed(html)
    p.close()
    return p


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def put(qxdb, db, work, line):
    description = os.path.join(work, "note.txt")
    with open(description, "w", encoding="utf-8") as f:
        f.write(line + "\n")
    r = run([qxdb, "put", db, description], text=True)
    return r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None


def main():
    qxdb, qxconvert, db = sys.argv[1:4]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for item in sys.argv[4:]:
            what = os.path.basename(item)
            source = put(qxdb, db, work, "Body richtext-file " + item)
            if source is None:
                failures.append("%s: not stored" % what)
                continue
            r = run([qxconvert, "html", db, source])
            if r.returncode != 0:
                failures.append("%s: first rendering exit %d" % (what, r.returncode))
                continue
            first = os.path.join(work, "first.html")
            with open(first, "wb") as f:
                f.write(r.stdout)
            memo = put(qxdb, db, work, "Form text Memo")
            r = run([qxconvert, "import", db, memo, first], text=True)
            if r.returncode != 0:
                failures.append("%s: import exit %d: %s" % (what, r.returncode, r.stderr.strip()))
                continue
            r2 = run([qxconvert, "html", db, memo])
            if r2.returncode != 0:
                failures.append("%s: second rendering exit %d" % (what, r2.returncode))
                continue
            second = os.path.join(work, "second.html")
            with open(second, "wb") as f:
                f.write(r2.stdout)
            t = run(["tidy", "-e", "-q", second], text=True)
            if t.returncode not in (0, 1):
                failures.append("%s: tidy exit %d: %s" % (what, t.returncode, t.stderr.strip()[:300]))
            with open(first, encoding="utf-8", errors="replace") as f:
                before = parsed(f.read())
            wanted = before.text()
            got = parsed(r2.stdout.decode("utf-8", "replace")).text()
            for control in before.controls:
                if control and control in got and control not in wanted:
                    got = got.replace(control, "", 1)
            if got != wanted:
                failures.append("%s: text differs:\n  wanted %r\n  got    %r" % (what, wanted, got))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
