#!/usr/bin/env python3
"""Reads a rendered HTML document and reports what the renderer's tests check.

Usage: check_html.py [--qp] FILE
  --qp  the file holds quoted-printable text: decoded (quopri) first

Prints, one per line:
  tag NAME COUNT         start tags by name (lower case), sorted by name
  unbalanced NAME        an end tag without its start tag, or a start tag
                         left open (html, body and void elements such
                         as br, hr, img and input are not counted)
  row N CELLS            each table row (all tables, in document order, from
                         1) with its cells' texts joined by " | "
  span ROWSPAN COLSPAN   each cell with a rowspan or colspan attribute
  link HREF<TAB>TEXT     each a element in document order: its href and
                         its text, whitespace-normalised
  button STATE<TAB>TEXT  each button element: "disabled" when it has the
                         disabled attribute, else "enabled"; its text,
                         whitespace-normalised
  input NAME ROW CELL    each input element in document order: its name and
                         the row and cell (from 1) it stands in, 0 0 outside
  id ID                  each id attribute, in document order
  text TEXT              the document's text with blanks only where the text
                         has them or a block element begins or ends,
                         whitespace-normalised
  words TEXT             the document's text pieces joined by blanks and
                         whitespace-normalised (str.split); always last
Exit status 0, or 2 when the file cannot be read or parsed.
"""
import collections
import html.parser
import quopri
import sys

# Elements that need no end tag (void elements, and the document's own).
UNCOUNTED = {"html", "body", "br", "hr", "img", "input", "meta", "link", "col", "area", "wbr"}
BLOCKS = {"address", "blockquote", "body", "br", "center", "div", "dl", "dt", "dd", "h1", "h2", "h3", "h4", "h5",
          "h6", "hr", "li", "ol", "p", "pre", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul"}


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.starts = collections.Counter()
        self.open = []
        self.unbalanced = []
        self.pieces = []
        self.rows = []
        self.cells = []  # open cells: (row index, cell index)
        self.open_rows = []  # indices of the open rows, innermost last
        self.spans = []
        self.flow = []  # text and the blanks of block boundaries
        self.links = []  # [href, text]
        self.open_links = []  # indices of the open a elements
        self.buttons = []  # [state, text]
        self.open_buttons = []
        self.inputs = []  # (name, row, cell)
        self.ids = []

    def note_element(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.append(a["id"] or "")
        if tag == "input":
            row, cell = self.cells[-1] if self.cells else (-1, -1)
            self.inputs.append([a.get("name") or "", row + 1, cell + 1])

    def handle_starttag(self, tag, attrs):
        self.starts[tag] += 1
        self.note_element(tag, attrs)
        if tag == "button":
            self.buttons.append(["disabled" if "disabled" in dict(attrs) else "enabled", ""])
            self.open_buttons.append(len(self.buttons) - 1)
        if tag in BLOCKS:
            self.flow.append(" ")
        if tag == "tr":
            self.rows.append([])
            self.open_rows.append(len(self.rows) - 1)
        elif tag in ("td", "th") and self.open_rows:
            row = self.open_rows[-1]
            self.rows[row].append("")
            self.cells.append((row, len(self.rows[row]) - 1))
            a = dict(attrs)
            if "rowspan" in a or "colspan" in a:
                self.spans.append((a.get("rowspan", "1"), a.get("colspan", "1")))
        if tag == "a":
            self.links.append([dict(attrs).get("href") or "", ""])
            self.open_links.append(len(self.links) - 1)
        if tag not in UNCOUNTED:
            self.open.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.starts[tag] += 1
        self.note_element(tag, attrs)
        if tag in BLOCKS:
            self.flow.append(" ")

    def handle_endtag(self, tag):
        if tag in BLOCKS:
            self.flow.append(" ")
        if tag in ("td", "th") and self.cells:
            self.cells.pop()
        if tag == "tr" and self.open_rows:
            self.open_rows.pop()
        if tag == "a" and self.open_links:
            self.open_links.pop()
        if tag == "button" and self.open_buttons:
            self.open_buttons.pop()
        if tag in UNCOUNTED:
            return
        if self.open and self.open[-1] == tag:
            self.open.pop()
        else:
            self.unbalanced.append(tag)

    def handle_data(self, data):
        self.pieces.append(data)
        self.flow.append(data)
        if self.cells:
            r, c = self.cells[-1]
            self.rows[r][c] += " " + data
        for i in self.open_links:
            self.links[i][1] += " " + data
        for i in self.open_buttons:
            self.buttons[i][1] += " " + data


def main(argv):
    args = argv[1:]
    qp = "--qp" in args
    args = [a for a in args if a != "--qp"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(args[0], "rb") as f:
            raw = f.read()
    except OSError as e:
        print("cannot read %s: %s" % (args[0], e), file=sys.stderr)
        return 2
    if qp:
        raw = quopri.decodestring(raw)
    reader = Reader()
    reader.feed(raw.decode("utf-8", errors="replace"))
    reader.close()
    for name in sorted(reader.starts):
        print("tag %s %d" % (name, reader.starts[name]))
    for name in reader.unbalanced + reader.open:
        print("unbalanced %s" % name)
    for i, row in enumerate(reader.rows):
        print("row %d %s" % (i + 1, " | ".join(" ".join(c.split()) for c in row)))
    for rowspan, colspan in reader.spans:
        print("span %s %s" % (rowspan, colspan))
    for href, text in reader.links:
        print("link %s\t%s" % (href, " ".join(text.split())))
    for state, text in reader.buttons:
        print("button %s\t%s" % (state, " ".join(text.split())))
    for name, row, cell in reader.inputs:
        print("input %s %d %d" % (name, row, cell))
    for ident in reader.ids:
        print("id %s" % ident)
    print("text %s" % " ".join("".join(reader.flow).split()))
    print("words %s" % " ".join(" ".join(reader.pieces).split()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
