#!/usr/bin/env python3
"""The HTML import against a browser's reading of the same pages.

usage: check_import_differential.py QXDB QXCONVERT WORKDIR DB SEED COUNT PAGE...

Every page given, and COUNT mutants of them made with the seed (unclosed
comments, tags and quotes; stray end tags; misnested inline and block
elements; broken entities; truncation), is read twice:
  - by html5lib, as a browser reads it: the text shown in the body, leaving
    out comments, script, style, template, noscript, the head's content (a
    title html5lib moves into the body too) and elements hidden by the
    hidden attribute or display:none;
  - by the product: `qxconvert import` into a new memo of DB, then
    `qxconvert html` of it read the same way, counting only the text that
    is shown (text at a size of 0 or hidden does not count).
The texts are compared as their characters after NFC, white space left
out: the product's must hold every one of the browser's, in order. An
import that fails instead must say so visibly: exit non-zero with a
message that names the cause and where in the page it is.

Differences that the import makes on purpose are left out of the
comparison, each with its reason:
  - text in a symbol font (Symbol, Wingdings, Webdings, Zapf Dingbats) is
    stored as the characters the font draws ("J" in Wingdings is a smiling
    face), which a browser without the font does not show;
  - a reference to no character ("&#99999999;") shows U+FFFD in a browser;
    the import keeps its text;
  - the rendering writes a hyphen before a digit as a minus sign, and
    between digits as a figure dash ("utf-8" shows "utf\u22128"): the
    product's minus signs and figure dashes are read as hyphens;
  - a tag name ends at the first character no name holds: "<td&lt>" is a
    cell with a stray attribute to the import, while a browser makes an
    unknown element of it and, inside a table, moves its text before the
    table. So it is with an end tag: "</table</span>>" ends the table to
    the import, while a browser ignores an end tag of the unknown name
    "table<", leaves the table open and moves what follows before it.
    The browser reads such a tag as the import does.

Prints one line per failing page (and the pages and mutants it checked)
and exits 1 when any page fails.
"""
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import unicodedata

try:
    import html5lib
except ImportError:  # the system's interpreter carries the test dependencies
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

SKIPPED = {"script", "style", "template", "noscript", "head", "title"}

HIDDEN_STYLE = re.compile(r"display\s*:\s*none|visibility\s*:\s*hidden", re.I)
SYMBOL_FONT = re.compile(r"font-family\s*:[^;]*\b(symbol|wingdings|webdings|zapf\s*dingbats)", re.I)
ZERO_SIZE = re.compile(r"font-size\s*:\s*0*(\.0*)?\s*(pt|px|em|rem|%)?\s*(;|$)", re.I)


def local(name):
    return name.split("}")[-1].lower() if isinstance(name, str) else ""


def shown_text(markup, product):
    """The characters a reader sees in the body: NFC, white space left out."""
    document = html5lib.parse(markup, namespaceHTMLElements=False)
    pieces = []

    def walk(element, hidden):
        tag = local(element.tag)
        if not isinstance(element.tag, str):  # a comment or processing instruction
            return
        style = element.get("style") or ""
        if tag in SKIPPED or element.get("hidden") is not None or HIDDEN_STYLE.search(style):
            hidden = True
        if product and ZERO_SIZE.search(style):
            hidden = True
        if not product and (SYMBOL_FONT.search(style) or
                            (tag == "font" and re.search(r"symbol|wingdings|webdings|dingbats", element.get("face") or "", re.I))):
            hidden = True
        if element.text and not hidden:
            pieces.append(element.text)
        for child in element:
            walk(child, hidden)
            if child.tail and not hidden:
                pieces.append(child.tail)

    body = document.find("body")
    if body is not None:
        walk(body, False)
    text = unicodedata.normalize("NFC", "".join(pieces)).replace("\xa0", " ")
    if product:
        text = text.replace("\u2212", "-").replace("\u2012", "-")
    return "".join(ch for ch in text if not ch.isspace() and (product or ch != "\ufffd"))


def holds_in_order(whole, part):
    """The first place where part stops being a subsequence of whole, or -1."""
    at = 0
    for i, ch in enumerate(part):
        at = whole.find(ch, at)
        if at < 0:
            return i
        at += 1
    return -1


# ---- mutants ----

def mutate(text, rng):
    kinds = [unclosed_comment, unclosed_tag, unclosed_quote, stray_end_tag, misnested, broken_entity, truncated]
    kind = rng.choice(kinds)
    return kind.__name__, kind(text, rng)


def places(text, pattern):
    return [m for m in re.finditer(pattern, text)]


def unclosed_comment(text, rng):
    at = rng.randrange(len(text) + 1)
    return text[:at] + "<!--" + text[at:]


def unclosed_tag(text, rng):
    tags = places(text, r"<[A-Za-z][^<>]*>")
    if not tags:
        return text + "<p"
    m = rng.choice(tags)
    return text[:m.end() - 1] + text[m.end():]


def unclosed_quote(text, rng):
    quoted = places(text, r"=\s*\"[^\"<>]*\"")
    if not quoted:
        return text.replace("<p", "<p title=\"x", 1)
    m = rng.choice(quoted)
    return text[:m.end() - 1] + text[m.end():]


def stray_end_tag(text, rng):
    at = rng.randrange(len(text) + 1)
    return text[:at] + rng.choice(["</b>", "</div>", "</p>", "</table>", "</td>", "</li>", "</body>", "</html>",
                                   "</span>", "</h2>"]) + text[at:]


def misnested(text, rng):
    words = places(text, r">[^<>\s][^<>]*<")
    if not words:
        return text + "<b>one<i>two</b>three</i>"
    m = rng.choice(words)
    inner = text[m.start() + 1:m.end() - 1]
    half = len(inner) // 2
    opening, closing = rng.choice([("<b><i>", "</b></i>"), ("<p><b>", "</p></b>"), ("<div><span>", "</div></span>"),
                                   ("<a href=\"#x\"><div>", "</a></div>"), ("<em><p>", "</em></p>")])
    return text[:m.start() + 1] + inner[:half] + opening + inner[half:] + closing + text[m.end() - 1:]


def broken_entity(text, rng):
    at = rng.randrange(len(text) + 1)
    return text[:at] + rng.choice(["&amp", "&am;", "&#;", "&#x;", "&#xZZ;", "&unknown;", "&", "&lt", "&#99999999;",
                                   "&nbsp", "&copy"]) + text[at:]


def truncated(text, rng):
    return text[:rng.randrange(1, len(text) + 1)] if text else text


# ---- the product ----

class Product:
    def __init__(self, qxdb, qxconvert, work, db):
        self.qxdb, self.qxconvert, self.work, self.db = qxdb, qxconvert, work, db
        self.local = threading.local()
        self.lock = threading.Lock()
        self.made = 0
        self.memo = os.path.join(work, "memo.txt")
        with open(self.memo, "w") as f:
            f.write("Form text Memo\nSubject text differential\n")

    def run(self, *args):
        return subprocess.run(list(args), cwd=self.work, capture_output=True, timeout=120)

    def database(self):
        """This thread's own database, made on first use."""
        if not hasattr(self.local, "db"):
            with self.lock:
                self.made += 1
                stem = self.db[:-4] if self.db.endswith(".nsf") else self.db
                self.local.db = "%s-%d.nsf" % (stem, self.made)
            self.run(self.qxdb, "create", self.local.db)
        return self.local.db

    def read(self, page_path):
        """(shown text, None) or (None, failure text) or (None, None) for a visible refusal."""
        db = self.database()
        put = self.run(self.qxdb, "put", db, self.memo)
        if put.returncode != 0:
            return None, "qxdb put failed: " + put.stderr.decode(errors="replace")
        note = put.stdout.decode().split()[0]
        imported = self.run(self.qxconvert, "import", db, note, page_path)
        if imported.returncode != 0:
            message = imported.stderr.decode(errors="replace")
            # A visible failure names its cause and where it happened.
            if re.search(r"(line|position|offset|byte|column)\s*\d+", message, re.I):
                return None, None
            return None, "import failed without naming where: exit %d: %s" % (imported.returncode, message.strip())
        html = self.run(self.qxconvert, "html", db, note)
        if html.returncode != 0:
            return None, "html of the import failed: exit %d: %s" % (html.returncode,
                                                                    html.stderr.decode(errors="replace").strip())
        return shown_text(html.stdout.decode("utf-8", errors="replace"), True), None


def windows_1252(data):
    """Bytes as a browser reads them in windows-1252: the five bytes the set
    leaves unassigned are the C1 controls of the same number."""
    return "".join(bytes([b]).decode("cp1252") if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else chr(b) for b in data)


# A start or end tag's name followed by a character that no name holds,
# ASCII only.
NAME_CUT = re.compile(rb"(</?[A-Za-z][A-Za-z0-9:._-]*)(?=[^\sA-Za-z0-9:._/>\x80-\xff-])")


def browser_text(data):
    """What a browser shows of the page's bytes: UTF-8 when they are, else
    the set the page declares (html5lib's sniffing), else windows-1252."""
    data = NAME_CUT.sub(rb"\1 ", data)
    try:
        return shown_text(data.decode("utf-8"), False)
    except UnicodeDecodeError:
        pass
    declared = html5lib._inputstream.EncodingParser(data[:1024]).getEncoding()
    if declared is None:
        return shown_text(windows_1252(data), False)
    return shown_text(data, False)


def main():
    if len(sys.argv) < 8:
        print(__doc__)
        return 2
    qxdb, qxconvert, work, db, seed, count = sys.argv[1:7]
    pages = sys.argv[7:]
    rng = random.Random(int(seed))
    product = Product(qxdb, qxconvert, work, db)
    originals = []
    for path in sorted(pages):
        with open(path, "rb") as f:
            originals.append((os.path.basename(path), f.read()))
    cases = [(name, "original", data) for name, data in originals]
    for i in range(int(count)):
        name, data = originals[i % len(originals)]
        # Mutated byte for byte: a page keeps its own character set.
        kind, text = mutate(data.decode("latin-1"), rng)
        cases.append(("%s#%d" % (name, i), kind, text.encode("latin-1")))

    def check(index, name, kind, data, scratch):
        """The failure text of one page, or None."""
        page = os.path.join(scratch, "page%d.html" % index)
        with open(page, "wb") as f:
            f.write(data)
        browser = browser_text(data)
        stored, failure = product.read(page)
        if failure is None and stored is not None:
            lost = holds_in_order(stored, browser)
            if lost >= 0:
                failure = "the import does not show %r (character %d of %d the browser shows) in order" % (
                    browser[lost:lost + 30], lost, len(browser))
        if failure is not None:
            # Kept beside the database, for a look at what failed.
            with open(os.path.join(work, "failed-" + name.replace("#", "-") + ".html"), "wb") as f:
                f.write(data)
            return "%s (%s): %s" % (name, kind, failure)
        return None

    with tempfile.TemporaryDirectory(dir=work) as scratch:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda c: check(c[0], *c[1], scratch), enumerate(cases)))
    failures = [r for r in results if r is not None]
    for line in failures:
        print(line)
    failures = len(failures)
    print("%d pages (%d originals and %d mutants, seed %s): %d failing" %
          (len(cases), len(originals), len(cases) - len(originals), seed, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
