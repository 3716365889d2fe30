#!/usr/bin/env python3
"""End-to-end checks of the HTML import on the fixtures of tests/fixtures/import.

usage: check_import.py QXDB QXCONVERT FIXTURE_DIR DB [--one-way]

For each fixture (*.htm, UTF-8), once imported from its file and once from
its bytes in memory (`qxconvert import [--inline]`) into a new memo of DB
(with --one-way, for the sanitized build, each fixture only one way, the
two ways taking turns in the fixtures' order):
  - the import exits 0;
  - the saved Body, reloaded (`qxdb show`), walks whole: no damaged record
    header, no record of an unknown kind;
  - `qxconvert html` of it exits 0 and `tidy -e -q` finds no error (exit 0
    or 1);
  - its text (html.parser's data outside head, script and style, white
    space removed) equals the fixture's;
  - each run that colours.txt names carries its colour in its style;
  - it holds as many li elements, and as many ul and ol together, as the
    fixture, and a table for each of the fixture's tables and pre blocks
    (a pre is a one-cell table), in document order, each with as many td
    and th cells as its own, the same (rowspan, colspan) pairs and as many
    th (header) cells;
  - it holds as many img elements as the fixture, and the same set of
    absolute link addresses (those that name a scheme);
  - the import logged no construct as not built.
Prints one line per failure and exits 1 when there is any.
"""
import re
import os
import subprocess
import sys
import tempfile
from html.parser import HTMLParser


class Text(HTMLParser):
    """The text outside head, script and style, and the style attributes in
    force around each piece of it."""

    SKIP = {"head", "script", "style", "title"}
    VOID = {"br", "hr", "img", "input", "meta", "link", "col", "area", "base", "wbr"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.pieces = []  # (text, styles)

    def handle_starttag(self, tag, attrs):
        if tag in self.VOID:
            return
        self.stack.append((tag, dict(attrs).get("style") or ""))

    def handle_endtag(self, tag):
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == tag:
                del self.stack[i:]
                return

    def handle_data(self, data):
        if any(tag in self.SKIP for tag, _ in self.stack):
            return
        self.pieces.append((data.replace("\xa0", " "), " ".join(s for _, s in self.stack)))

    def text(self):
        return "".join("".join(p.split()) for p, _ in self.pieces)


class Structure(HTMLParser):
    """Counts of list items and lists, and per table (in the order the
    tables start) the (rowspan, colspan) pair of each of its own cells and
    the number of its header cells. With pre_as_table a pre counts as a
    table of one cell."""

    def __init__(self, pre_as_table):
        super().__init__(convert_charrefs=True)
        self.pre_as_table = pre_as_table
        self.items = 0
        self.lists = 0
        self.images = 0
        self.hrefs = set()
        self.tables = []
        self.headers = []
        self.open = []

    @staticmethod
    def span(attrs, name):
        value = (attrs.get(name) or "").strip()
        digits = ""
        for c in value:
            if not c.isdigit():
                break
            digits += c
        return max(int(digits or 1), 1)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        href = (a.get("href") or "").strip()
        if tag == "a" and re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", href):
            self.hrefs.add(href)
        if tag == "img":
            self.images += 1
        if tag == "li":
            self.items += 1
        elif tag in ("ul", "ol"):
            self.lists += 1
        elif tag == "table" or (tag == "pre" and self.pre_as_table):
            self.tables.append([(1, 1)] if tag == "pre" else [])
            self.headers.append(0)
            self.open.append((tag, len(self.tables) - 1))
        elif tag in ("td", "th") and self.open:
            self.tables[self.open[-1][1]].append((self.span(a, "rowspan"), self.span(a, "colspan")))
            if tag == "th":
                self.headers[self.open[-1][1]] += 1

    def handle_endtag(self, tag):
        for i in range(len(self.open) - 1, -1, -1):
            if self.open[i][0] == tag:
                del self.open[i:]
                return


def structure(html, pre_as_table):
    s = Structure(pre_as_table)
    s.feed(html)
    s.close()
    return s


def compare_structure(what, fixture, rendered, failures):
    if rendered.items != fixture.items:
        failures.append("%s: %d li elements, wanted %d" % (what, rendered.items, fixture.items))
    if rendered.lists != fixture.lists:
        failures.append("%s: %d ul and ol elements, wanted %d" % (what, rendered.lists, fixture.lists))
    if rendered.images != fixture.images:
        failures.append("%s: %d img elements, wanted %d" % (what, rendered.images, fixture.images))
    if rendered.hrefs != fixture.hrefs:
        failures.append("%s: absolute links %r, wanted %r" % (what, sorted(rendered.hrefs), sorted(fixture.hrefs)))
    if len(rendered.tables) != len(fixture.tables):
        failures.append("%s: %d tables, wanted %d" % (what, len(rendered.tables), len(fixture.tables)))
        return
    for n, (got, wanted) in enumerate(zip(rendered.tables, fixture.tables)):
        if len(got) != len(wanted) or sorted(got) != sorted(wanted):
            failures.append("%s: table %d has cells %r, wanted %r" % (what, n + 1, sorted(got), sorted(wanted)))
    for n, (got, wanted) in enumerate(zip(rendered.headers, fixture.headers)):
        if got != wanted:
            failures.append("%s: table %d has %d th cells, wanted %d" % (what, n + 1, got, wanted))


def parsed(html):
    p = Text()
    p.feed(html)
    p.close()
    return p


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def main():
    qxdb, qxconvert, fixtures, db = sys.argv[1:5]
    one_way = "--one-way" in sys.argv[5:]
    failures = []
    colours = []
    with open(os.path.join(fixtures, "colours.txt"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                colours.append(line.rstrip("\n").split("|"))
    with tempfile.TemporaryDirectory() as work:
        names = sorted(n for n in os.listdir(fixtures) if n.endswith(".htm"))
        for index, name in enumerate(names):
            path = os.path.join(fixtures, name)
            with open(path, encoding="utf-8") as f:
                source = f.read()
            wanted = parsed(source).text()
            wanted_structure = structure(source, True)
            modes = [[], ["--inline"]]
            for mode in [modes[index % 2]] if one_way else modes:
                what = "%s %s" % (name, mode[0] if mode else "(file)")
                description = os.path.join(work, "memo.txt")
                with open(description, "w", encoding="utf-8") as f:
                    f.write("Form text Memo\nSubject text %s\n" % name)
                r = run([qxdb, "put", db, description], text=True)
                if r.returncode != 0:
                    failures.append("%s: qxdb put: %s" % (what, r.stderr.strip()))
                    continue
                note = r.stdout.split()[0]
                r = run([qxconvert, "import"] + mode + [db, note, path], text=True)
                if r.returncode != 0:
                    failures.append("%s: import exit %d: %s" % (what, r.returncode, r.stderr.strip()))
                    continue
                if "not built" in r.stdout + r.stderr:
                    failures.append("%s: import reports a construct not built: %s" % (what, r.stderr.strip()))
                r = run([qxdb, "show", db, note], text=True)
                body = r.stdout.split("Body", 1)[1] if "Body" in r.stdout else ""
                if r.returncode != 0 or not body:
                    failures.append("%s: no Body stored" % what)
                for line in body.splitlines():
                    fields = line.split()
                    if "damaged record header" in line or (len(fields) > 1 and fields[1].startswith("CD_")):
                        failures.append("%s: stored Body does not walk whole: %s" % (what, line.strip()))
                r = run([qxconvert, "html", db, note])
                if r.returncode != 0:
                    failures.append("%s: html exit %d" % (what, r.returncode))
                    continue
                out = os.path.join(work, "out.html")
                with open(out, "wb") as f:
                    f.write(r.stdout)
                t = run(["tidy", "-e", "-q", out], text=True)
                if t.returncode not in (0, 1):
                    failures.append("%s: tidy exit %d: %s" % (what, t.returncode, t.stderr.strip()[:300]))
                rendered_html = r.stdout.decode("utf-8", "replace")
                compare_structure(what, wanted_structure, structure(rendered_html, False), failures)
                rendered = parsed(rendered_html)
                if rendered.text() != wanted:
                    failures.append("%s: text differs:\n  wanted %r\n  got    %r" % (what, wanted, rendered.text()))
                for fixture, text, style in colours:
                    if fixture != name:
                        continue
                    if not any(text in piece and style in styles for piece, styles in rendered.pieces):
                        failures.append("%s: %r does not carry %r" % (what, text, style))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
