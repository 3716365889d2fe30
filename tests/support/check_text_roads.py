#!/usr/bin/env python3
"""Reads the outputs of one road as their readers would and checks the text.

Usage: check_text_roads.py KIND EXPECTED PATH...
  EXPECTED  a UTF-8 file, one cell a line: TAG <tab> MODE <tab> TEXT [<tab> NEXT]
            MODE whole: TEXT (tag and canary) occurs whole;
            MODE cut:   TEXT (the tag and the longest prefix the road's limit
                        lets through) occurs, and is not followed by NEXT (the
                        character the limit left out)
            MODE name:  TEXT made a file name occurs: each character not a
                        letter, digit, blank or '-' as '_', no blanks at the
                        end
  KIND      how each PATH is read:
    html    an HTML document decoded strictly in the set it declares (meta
            charset; UTF-8 when it declares none), parsed by an HTML5 parser:
            its text and attribute values (hrefs, srcs and the url()s of
            style attributes URL-decoded as UTF-8)
    page    an HTML document on disk, read as html, where each part of a
            relative image address (src) beyond ASCII names a file or
            folder that is there
    mail    an internet message: headers 7-bit, decoded strictly (encoded
            words, display names), each text part's bytes decoded strictly in
            its declared set (US-ASCII when it declares none), HTML parts read
            as html, file names
    mails   every *.eml file under a directory, each read as mail
    mbox    a mailbox: each message read as mail
    zip     an archive: entry names (UTF-8 flag beyond ASCII), each (X)HTML
            entry read as html, every other text entry as UTF-8; a
            package's manifest names each entry (its addresses decoded as
            UTF-8), and each of its addresses names an entry that is there
    json    strict UTF-8 JSON: keys and string values (a value that is
            markup, a rendered body, read as html)
    csv     CSV in UTF-8: every field (markup read as html)
    ics     an iCalendar object in strict UTF-8 (icalendar package): every
            value and parameter, unfolded
    text    a file of UTF-8 text
    files   a directory: the names under it, strict UTF-8; or an archive:
            its entry names

Invariants, on the text after undoing transfer encodings: it decodes strictly
in its declared set; it holds no platform group byte (U+0001-U+0008, U+000B,
U+000C, U+000E-U+001F); each cell holds. In a plain-text part of a set that
lacks a character, the character may be '?', and only there.

Prints "FAULT what" and "MISSING tag: what was looked for"; exit 1 when
anything is printed, 2 on usage.
"""
import codecs
import csv
import email
import email.header
import email.policy
import html
import json
import os
import posixpath
import re
import sys
import urllib.parse
import zipfile

try:
    import html5lib
except ImportError:
    html5lib = None
try:
    import icalendar
except ImportError:
    icalendar = None

META = re.compile(rb"""<meta[^>]*charset\s*=\s*["']?([A-Za-z0-9_.:-]+)""", re.I)
GROUP = re.compile("[\x01-\x08\x0b\x0c\x0e-\x1f]")
CSS_URL = re.compile(r"url\(([^)]*)\)")


TAG = re.compile(r"F(\d+)(?=[^\w\s])")


def tag_near(text, at):
    """[Fn] for the field tag last before at (the tags are «Fn», whatever
    bytes the guillemets became), [F?] when there is none."""
    # A fault may be the tag's own opening guillemet.
    own = re.match(r"[^\w\s]F(\d+)(?=[^\w\s])", text[at:at + 8])
    # The tag as its UTF-8 bytes read one by one ("\xc2\xabF7\xc2\xbb").
    own = own or re.match(r"\S{1,4}?F(\d+)\S", text[at:at + 12])
    if own:
        return f"[F{own.group(1)}]"
    found = list(TAG.finditer(text[max(0, at - 400):at]))
    return f"[F{found[-1].group(1)}]" if found else "[F?]"


def decoded(raw, charset, where, r):
    """raw in charset, bad bytes as replacement characters; each run of them
    is a fault naming the field before it."""
    bad = []

    def note(e):
        bad.append(e.start)
        return ("\ufffd", e.end)

    codecs.register_error("check_text_roads", note)
    text = raw.decode(charset, errors="check_text_roads")
    seen = set()
    for at in bad:
        tag = tag_near(raw.decode("latin-1"), at)
        if tag in seen:
            continue
        seen.add(tag)
        r.faults.append(f"{tag} {where}: not {charset} at byte {at}: {raw[max(0, at - 40):at + 20]!r}")
    return text


def normalised(text):
    return " ".join(text.split())


class Reading:
    def __init__(self):
        self.pieces = []  # (text, set of a plain-text part that may lack characters, or None)
        self.faults = []

    def add(self, text, where, plain_set=None):
        seen = set()
        for m in GROUP.finditer(text):
            at = m.start()
            tag = tag_near(text, at)
            if tag not in seen:
                seen.add(tag)
                self.faults.append(f"{tag} {where}: platform group byte {ord(m.group()):#04x} in "
                                   f"{text[max(0, at - 20):at + 20]!r}")
        self.pieces.append((normalised(text), plain_set))


SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def check_beside(value, base, where, r):
    """Each part of a page's relative image address that holds text beyond
    ASCII (a folder or file named after text) names one that is there. (The
    platform's link icons keep ASCII names that the page's server serves.)"""
    if not value or SCHEME.match(value) or value.startswith(("/", "#")):
        return
    path = urllib.parse.unquote(re.split(r"[?#]", value)[0], errors="replace")
    parts = path.split("/")
    for n, part in enumerate(parts):
        if part.isascii():
            continue
        if not os.path.exists(os.path.join(base, *parts[:n + 1])):
            r.faults.append(f"{tag_near(path, len(path))} {where}: src names no file or folder beside the page: "
                            f"{'/'.join(parts[:n + 1])!r} of {value!r}")
            return


def read_html(raw, where, r, base=None):
    m = META.search(raw[:4096])
    charset = m.group(1).decode("ascii") if m else "utf-8"
    try:
        "".encode(charset)
    except LookupError as e:
        r.faults.append(f"[F?] {where}: {e}")
        return
    text = decoded(raw, charset, where, r)
    r.add(text, where)  # the group bytes of the markup itself
    if html5lib is None:
        from html.parser import HTMLParser

        class P(HTMLParser):
            def __init__(self):
                super().__init__(convert_charrefs=True)
                self.data = []

            def handle_starttag(self, tag, attrs):
                self.data.append(" ")
                for name, value in attrs:
                    if value is not None:
                        if name == "src" and base is not None:
                            check_beside(value, base, where, r)
                        if name in ("href", "src"):
                            value = urllib.parse.unquote(value, errors="strict")
                        r.add(value, where)

            def handle_data(self, data):
                self.data.append(data)

        p = P()
        p.feed(text)
        p.close()
        r.add("".join(p.data), where)
        return
    document = html5lib.parse(text, namespaceHTMLElements=False)
    r.add(" ".join(document.itertext()), where)
    for element in document.iter():
        for name, value in element.attrib.items():
            if name == "style":
                # A url() in a declaration: its text URL-decoded as UTF-8.
                for m in CSS_URL.finditer(value):
                    try:
                        r.add(urllib.parse.unquote(m.group(1), errors="strict"), where)
                    except UnicodeDecodeError as e:
                        r.faults.append(f"{tag_near(value, m.start())} {where}: url() not UTF-8 when decoded: {e}")
            if name == "src" and base is not None:
                check_beside(value, base, where, r)
            if name in ("href", "src"):
                try:
                    value = urllib.parse.unquote(value, errors="strict")
                except UnicodeDecodeError as e:
                    r.faults.append(f"{tag_near(value, len(value))} {where}: {name} not UTF-8 when decoded: {value!r}: {e}")
                    continue
            r.add(value, where)


def read_message(raw, where, r):
    head = re.split(rb"\r?\n\r?\n", raw, maxsplit=1)[0]
    if any(b > 0x7F for b in head):
        at = next(i for i, b in enumerate(head) if b > 0x7F)
        r.faults.append(f"{tag_near(head.decode('latin-1'), at)} {where}: 8-bit bytes in the header: {head[max(0, at - 60):at + 20]!r}")
    try:
        msg = email.message_from_bytes(raw, policy=email.policy.strict)
        headers = list(msg.items())
    except Exception as e:
        r.faults.append(f"[F?] {where}: {e!r}")
        return
    for name, value in headers:
        r.add(str(value), f"{where}: {name}")
        for address in getattr(value, "addresses", ()):
            r.add(address.display_name, f"{where}: {name}")
    # The header's encoded words as RFC 2047 joins them (the parser above
    # puts a blank between adjacent words of a display name).
    for name, value in email.message_from_bytes(raw, policy=email.policy.compat32).items():
        try:
            r.add(str(email.header.make_header(email.header.decode_header(value))), f"{where}: {name}")
        except Exception as e:
            r.faults.append(f"[F?] {where}: {name}: {e!r}")
    for part in msg.walk():
        # A message attached (message/rfc822) counts as multipart: its
        # name is read before the parts are skipped.
        name = part.get_filename()
        if name:
            r.add(name, f"{where}: file name")
        if part.is_multipart():
            continue
        kind = part.get_content_type()
        if not kind.startswith("text/"):
            continue
        declared = part.get_param("charset")
        charset = str(declared) if declared else "us-ascii"
        payload = part.get_payload(decode=True) or b""
        try:
            "".encode(charset)
        except LookupError as e:
            r.faults.append(f"[F?] {where}: {kind}: {e}")
            continue
        text = decoded(payload, charset, f"{where}: {kind}", r)
        if kind == "text/html":
            read_html(text.encode("utf-8"), f"{where}: {kind}", r)
        elif kind == "text/calendar":
            read_ics_text(text, f"{where}: {kind}", r)
        else:
            r.add(text, f"{where}: {kind}", None if charset.lower().startswith("utf") else charset)


def read_mail(path, r):
    with open(path, "rb") as f:
        read_message(f.read(), path, r)


def read_mails(path, r):
    found = False
    for root, dirs, files in os.walk(path):
        for name in sorted(files):
            if name.endswith(".eml"):
                found = True
                read_mail(os.path.join(root, name), r)
    if not found:
        r.faults.append(f"{path}: no message")


def read_mbox(path, r):
    with open(path, "rb") as f:
        raw = f.read()
    messages = [m for m in re.split(rb"(?:^|\n)From [^\n]*\n", raw) if m.strip()]
    if not messages:
        r.faults.append(f"{path}: no message")
    for m in messages:
        read_message(m, path, r)


def check_manifest(z, opf, where, r):
    """Each address of the package's manifest, decoded as UTF-8, names an
    entry, and the manifest names every entry of the publication."""
    try:
        text = z.read(opf).decode("utf-8", errors="strict")
    except UnicodeDecodeError:
        return  # told by the reading of the entry
    folder = posixpath.dirname(opf)
    names = set(z.namelist())
    listed = set()
    for m in re.finditer(r"""<item\b[^>]*\bhref=["']([^"']*)["']""", text):
        href = html.unescape(m.group(1))
        try:
            name = urllib.parse.unquote(href, errors="strict")
        except UnicodeDecodeError as e:
            r.faults.append(f"{tag_near(href, len(href))} {where}: manifest address {href!r} not UTF-8 when decoded: {e}")
            continue
        entry = posixpath.normpath(posixpath.join(folder, name))
        listed.add(entry)
        if entry not in names:
            r.faults.append(f"{tag_near(name, len(name))} {where}: the manifest names no entry: {name!r}")
    for name in names:
        if name.endswith("/") or name == "mimetype" or name.startswith("META-INF/") or name == opf:
            continue
        if name not in listed:
            r.faults.append(f"{tag_near(name, len(name))} {where}: entry {name!r} is not in the manifest")


def read_zip(path, r):
    with zipfile.ZipFile(path) as z:
        for opf in (n for n in z.namelist() if n.endswith(".opf")):
            check_manifest(z, opf, f"{path}!{opf}", r)
        for info in z.infolist():
            if any(ord(c) > 0x7F for c in info.filename) and not info.flag_bits & 0x800:
                r.faults.append(f"{tag_near(info.filename, len(info.filename))} {path}: entry {info.filename!r} without the UTF-8 flag")
            r.add(info.filename, f"{path}: entry name")
            data = z.read(info)
            where = f"{path}!{info.filename}"
            if info.filename.endswith((".html", ".xhtml", ".htm")):
                read_html(data, where, r)
            elif info.filename.endswith((".opf", ".ncx", ".xml", ".txt", ".css")):
                try:
                    r.add(data.decode("utf-8", errors="strict"), where)
                except UnicodeDecodeError as e:
                    r.faults.append(f"{where}: not UTF-8: {e}")


def strings(value, out):
    if isinstance(value, dict):
        for k, v in value.items():
            out.append(k)
            strings(v, out)
    elif isinstance(value, list):
        for v in value:
            strings(v, out)
    elif isinstance(value, str):
        out.append(value)


def value(text, where, r):
    """A JSON string or CSV field: a rendered body (markup) is read as a page."""
    if text.lstrip().startswith("<"):
        read_html(text.encode("utf-8"), where, r)
    else:
        r.add(text, where)


def read_json(path, r):
    try:
        with open(path, encoding="utf-8", errors="strict") as f:
            found = []
            strings(json.load(f), found)
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        r.faults.append(f"{path}: {e}")
        return
    for s in found:
        value(s, path, r)


def read_csv(path, r):
    try:
        with open(path, encoding="utf-8", errors="strict", newline="") as f:
            for row in csv.reader(f):
                for field in row:
                    value(field, path, r)
    except (UnicodeDecodeError, csv.Error) as e:
        r.faults.append(f"{path}: {e}")


def read_ics_text(text, where, r):
    if icalendar is None:
        r.faults.append("the icalendar package is not installed")
        return
    try:
        calendar = icalendar.Calendar.from_ical(text)
    except Exception as e:
        r.faults.append(f"{where}: {e!r}")
        return
    for component in calendar.walk():
        for name, value in component.property_items(recursive=False):
            if name in ("BEGIN", "END"):
                continue
            if name == "X-ALT-DESC":
                # The body as HTML: read as a page.
                read_html(str(value).encode("utf-8"), f"{where}: {name}", r)
                continue
            for v in value if isinstance(value, list) else [value]:
                if isinstance(v, (bytes, bytearray)):
                    continue
                r.add(str(v.to_ical().decode("utf-8") if hasattr(v, "cats") else v), f"{where}: {name}")
                for p in getattr(v, "params", {}).values():
                    r.add(str(p), f"{where}: {name} parameter")


def read_ics(path, r):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        r.faults.append(f"{path}: not UTF-8: {e}")
        return
    read_ics_text(text, path, r)


def read_text(path, r):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        r.add(raw.decode("utf-8", errors="strict"), path)
    except UnicodeDecodeError as e:
        r.faults.append(f"{path}: not UTF-8: {e}")


def read_files(path, r):
    if os.path.isfile(path):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                r.add(info.filename, f"{path}: entry name")
        return
    for root, dirs, files in os.walk(os.fsencode(path)):
        for name in dirs + files:
            try:
                r.add(name.decode("utf-8", errors="strict"), f"{path}: file name")
            except UnicodeDecodeError as e:
                r.faults.append(f"{path}: file name {name!r} is not UTF-8: {e}")


READERS = {"mail": read_mail, "mails": read_mails, "mbox": read_mbox, "zip": read_zip, "json": read_json,
           "csv": read_csv, "ics": read_ics, "text": read_text, "files": read_files}


def replaced(text, charset):
    try:
        return text.encode(charset, errors="replace").decode(charset)
    except LookupError:
        return text


def as_name(text):
    return "".join(c if c.isalpha() or c.isdecimal() or c in " -" else "_" for c in text).rstrip(" ")


def holds(r, text, mode, following):
    if mode == "name":
        text = as_name(text)
    want = normalised(text)
    for piece, plain_set in r.pieces:
        for form in (want, normalised(replaced(text, plain_set)) if plain_set else None):
            if not form:
                continue
            at = piece.find(form)
            while at >= 0:
                after = piece[at + len(form):at + len(form) + len(following)]
                if mode != "cut" or not following or after != following:
                    return True
                at = piece.find(form, at + 1)
    return False


def main(argv):
    if len(argv) < 4 or (argv[1] not in READERS and argv[1] not in ("html", "page")):
        print(__doc__, file=sys.stderr)
        return 2
    kind = argv[1]
    cells = []
    with open(argv[2], encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 3:
                cells.append((fields[0], fields[1], fields[2], fields[3] if len(fields) > 3 else ""))
    r = Reading()
    for path in argv[3:]:
        if kind in ("html", "page"):
            with open(path, "rb") as f:
                read_html(f.read(), path, r, os.path.dirname(path) if kind == "page" else None)
        else:
            READERS[kind](path, r)
    for fault in r.faults:
        print("FAULT", fault)
    missing = 0
    for tag, mode, text, following in cells:
        if not holds(r, text, mode, following):
            missing += 1
            shown = as_name(text) if mode == "name" else text
            print(f"MISSING {tag} ({mode}): {shown}" + (f" [not followed by {following!r}]" if following else ""))
            # What the output holds after the tag, to see the damage.
            for piece, _ in r.pieces:
                at = piece.find(tag)
                if at >= 0:
                    print(f"  found: {piece[at:at + len(text) + 10]!r}")
                    break
    return 1 if r.faults or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
