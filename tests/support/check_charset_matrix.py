#!/usr/bin/env python3
"""Reads an output as an independent reader would and finds texts in it.

Usage: check_charset_matrix.py KIND EXPECTED PATH...
  EXPECTED  a UTF-8 file of texts, one a line, that the output must carry
  KIND      how PATH is read:
    html    an HTML document, decoded in the character set it declares
            (meta charset or http-equiv; UTF-8 when it declares none) and
            parsed by an HTML5 parser (html5lib when installed, else
            Python's HTML parser); its text and its attribute values
            (hrefs URL-decoded)
    zip     an archive (EPUB): every entry name beyond ASCII must carry the
            UTF-8 flag (general purpose bit 11); the entry names, and each
            (X)HTML entry read as html
    json    a JSON document (strict UTF-8): every key and string value
    csv     a CSV file in UTF-8: every field (titles included)
    mail    an internet message (email package, strict policy): decoded
            headers (each display name of an address header too), each
            text part, each HTML part read as html, each part's file name
    mbox    a mailbox: each message read as mail
    mht     a web archive: read as mail
    ics     an iCalendar object (icalendar package): every text value,
            parameter (CN) and attachment file name
    files   a directory: the names of the files under it (UTF-8, strict)

Prints "FAULT what" for an output that cannot be read so, and "MISSING
text" for each expected text the output does not carry (white space
compared as single blanks). Exit status 1 when anything is printed, 2 on
usage.
"""
import csv
import email
import email.policy
import io
import json
import os
import re
import sys
import urllib.parse
import zipfile
from html.parser import HTMLParser

try:
    import html5lib
except ImportError:  # the standard library's parser reads it then
    html5lib = None
try:
    import icalendar
except ImportError:
    icalendar = None

META = re.compile(rb"""<meta[^>]*charset\s*=\s*["']?([A-Za-z0-9_.:-]+)""", re.I)


def normalised(text):
    return " ".join(text.split())


class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.data = []
        self.attributes = []

    def handle_starttag(self, tag, attrs):
        self.data.append(" ")
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src"):
                value = urllib.parse.unquote(value, errors="strict")
            self.attributes.append(value)

    def handle_endtag(self, tag):
        self.data.append(" ")

    def handle_data(self, data):
        self.data.append(data)


def read_html5(text, pieces):
    document = html5lib.parse(text, namespaceHTMLElements=False)
    pieces.append(" ".join(document.itertext()))
    for element in document.iter():
        for name, value in element.attrib.items():
            if name in ("href", "src"):
                value = urllib.parse.unquote(value, errors="strict")
            pieces.append(value)


def read_html(raw, where, pieces, faults):
    m = META.search(raw[:4096])
    charset = m.group(1).decode("ascii") if m else "utf-8"
    try:
        text = raw.decode(charset, errors="strict")
    except (LookupError, UnicodeDecodeError) as e:
        faults.append(f"{where}: not {charset}: {e}")
        return
    if html5lib is not None:
        read_html5(text, pieces)
        return
    reader = Reader()
    reader.feed(text)
    reader.close()
    pieces.append("".join(reader.data))
    pieces.extend(reader.attributes)


def read_zip(path, pieces, faults):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            if any(ord(c) > 0x7F for c in info.filename) and not info.flag_bits & 0x800:
                faults.append(f"{path}: entry {info.filename!r} without the UTF-8 flag")
            pieces.append(info.filename)
            if info.filename.endswith((".html", ".xhtml", ".htm")):
                read_html(z.read(info), f"{path}!{info.filename}", pieces, faults)


def strings(value, pieces):
    if isinstance(value, dict):
        for k, v in value.items():
            pieces.append(k)
            strings(v, pieces)
    elif isinstance(value, list):
        for v in value:
            strings(v, pieces)
    elif isinstance(value, str):
        pieces.append(value)


def read_json(path, pieces, faults):
    try:
        with open(path, encoding="utf-8", errors="strict") as f:
            strings(json.load(f), pieces)
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        faults.append(f"{path}: {e}")


def read_csv(path, pieces, faults):
    try:
        with open(path, encoding="utf-8", errors="strict", newline="") as f:
            for row in csv.reader(f):
                pieces.extend(row)
    except (UnicodeDecodeError, csv.Error) as e:
        faults.append(f"{path}: {e}")


def read_mail(path, pieces, faults):
    with open(path, "rb") as f:
        read_message(f.read(), path, pieces, faults)


def read_message(raw, path, pieces, faults):
    head = re.split(rb"\r?\n\r?\n", raw, maxsplit=1)[0]
    if any(b > 0x7F for b in head):
        faults.append(f"{path}: 8-bit bytes in the header: {head!r}"[:400])
    try:
        msg = email.message_from_bytes(raw, policy=email.policy.strict)
        headers = list(msg.items())
    except Exception as e:  # the strict policy raises on a defect
        faults.append(f"{path}: {e!r}")
        return
    for name, value in headers:
        pieces.append(str(value))
        for address in getattr(value, "addresses", ()):
            pieces.append(address.display_name)
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if name:
            pieces.append(name)
        kind = part.get_content_type()
        if kind == "text/html":
            try:
                read_html(part.get_content().encode("utf-8"), f"{path}: {kind}", pieces, faults)
            except Exception as e:
                faults.append(f"{path}: {kind}: {e!r}")
        elif kind.startswith("text/"):
            try:
                pieces.append(part.get_content())
            except Exception as e:
                faults.append(f"{path}: {kind}: {e!r}")


def read_mbox(path, pieces, faults):
    with open(path, "rb") as f:
        raw = f.read()
    messages = re.split(rb"(?:^|\n)From [^\n]*\n", raw)
    messages = [m for m in messages if m.strip()]
    if not messages:
        faults.append(f"{path}: no message")
    for m in messages:
        read_message(m, path, pieces, faults)


def read_ics(path, pieces, faults):
    if icalendar is None:
        faults.append("the icalendar package is not installed")
        return
    try:
        with open(path, "rb") as f:
            calendar = icalendar.Calendar.from_ical(f.read().decode("utf-8", errors="strict"))
    except Exception as e:
        faults.append(f"{path}: {e!r}")
        return
    for component in calendar.walk():
        for name, value in component.property_items(recursive=False):
            if name in ("BEGIN", "END"):
                continue
            values = value if isinstance(value, list) else [value]
            for v in values:
                if isinstance(v, (bytes, bytearray)):
                    continue
                pieces.append(str(v.to_ical().decode("utf-8") if hasattr(v, "cats") else v))
                for p in getattr(v, "params", {}).values():
                    pieces.append(str(p))


def read_files(path, pieces, faults):
    for root, dirs, files in os.walk(os.fsencode(path)):
        for name in dirs + files:
            try:
                pieces.append(name.decode("utf-8", errors="strict"))
            except UnicodeDecodeError as e:
                faults.append(f"{path}: file name {name!r} is not UTF-8: {e}")


READERS = {"html": None, "zip": read_zip, "json": read_json, "csv": read_csv, "mail": read_mail, "mht": read_mail,
           "mbox": read_mbox, "ics": read_ics, "files": read_files}


def main(argv):
    if len(argv) < 4 or argv[1] not in READERS:
        print(__doc__, file=sys.stderr)
        return 2
    kind = argv[1]
    with open(argv[2], encoding="utf-8") as f:
        expected = [line.rstrip("\n") for line in f if line.strip()]
    pieces, faults = [], []
    for path in argv[3:]:
        if kind == "html":
            with open(path, "rb") as f:
                read_html(f.read(), path, pieces, faults)
        else:
            READERS[kind](path, pieces, faults)
    carried = [normalised(p) for p in pieces]
    for fault in faults:
        print("FAULT", fault)
    missing = [t for t in expected if not any(normalised(t) in p for p in carried)]
    for text in missing:
        print("MISSING", text)
    return 1 if faults or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
