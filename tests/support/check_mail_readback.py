#!/usr/bin/env python3
"""Mail read back, judged by Python's email package as a second reader.

usage: check_mail_readback.py QXCONVERT QXDB WORK [--refuse NAME=STATUS]...
                              [--defective NAME]... MESSAGE...

Each message file (a message, or a one-message mailbox when it begins
"From ") is wrapped as a one-message mailbox, read with `qxconvert mbox`,
made rich text with `qxconvert richtext`, and written out with
`qxconvert html` and `qxconvert mime`; the note's attachments are taken
out with `qxdb extract`. Python's email package (policy=default) reads the
original and the `mime` output, and for each message:

- the words (Unicode \\w+ after NFC, as sets) of get_body(('html',
  'plain')) are all on the rendered page;
- every other leaf part (save the other alternatives of the rendered one
  and the images the body shows) is an attachment of the note: text by its
  words, an attached message by its Subject and body words, anything else
  by the MD5 of its decoded payload;
- Subject, From, To, Cc (every address; display names compared without
  white space, as long encoded names are folded with blanks) and Date (the
  same instant to the second) read back as sent; one the message lacks
  may be filled in by the writer.

An empty part has nothing to keep. A text part Python finds no body in
(text/x- types) may be the rendered text instead of a file.

A message named with --refuse may be refused instead: richtext exits
non-zero with a message naming STATUS and leaves the note as it was. A
message named with --defective is one Python reads with defects (and must
find some in): it may be refused with any status, and where it is read its
text may be split into parts otherwise than Python splits it; every other
check holds for it.
Prints one line per message ("ok", "refused" or its faults) and exits 1
when any message has a fault.
"""
import email
import email.policy
import hashlib
import html.parser
import os
import re
import subprocess
import sys
import unicodedata

POLICY = email.policy.default


def words(text):
    return set(re.findall(r"\w+", unicodedata.normalize("NFC", text)))


class TextOfPage(html.parser.HTMLParser):
    """The text a reader sees: the body's text, no script, style or head."""

    SKIPPED = {"script", "style", "head", "title"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skipping = 0

    def handle_starttag(self, tag, attrs):
        if tag in self.SKIPPED:
            self.skipping += 1
        for name, value in attrs:
            if name == "alt" and value:
                self.parts.append(" " + value + " ")

    def handle_endtag(self, tag):
        if tag in self.SKIPPED and self.skipping > 0:
            self.skipping -= 1
        self.parts.append(" ")

    def handle_data(self, data):
        if not self.skipping:
            self.parts.append(data)


def page_text(markup):
    p = TextOfPage()
    p.feed(markup)
    p.close()
    return "".join(p.parts)


def content_text(part):
    """A text part's text (HTML as a reader sees it)."""
    try:
        text = part.get_content()
    except Exception:
        payload = part.get_payload(decode=True) or b""
        text = payload.decode(part.get_content_charset() or "utf-8", "replace")
    if not isinstance(text, str):
        text = text.decode("utf-8", "replace") if isinstance(text, bytes) else str(text)
    if part.get_content_type() == "text/html":
        return page_text(text)
    return text


def leaves(part, parent=None, out=None):
    """(part, parent) of every leaf, an attached message taken whole."""
    if out is None:
        out = []
    if part.get_content_maintype() == "multipart" and part.is_multipart():
        for child in part.get_payload():
            leaves(child, part, out)
    else:
        out.append((part, parent))
    return out


def parents_of(msg):
    found = {}

    def visit(part, parent):
        found[id(part)] = parent
        if part.get_content_maintype() == "multipart" and part.is_multipart():
            for child in part.get_payload():
                visit(child, part)

    visit(msg, None)
    return found


def within(part, ancestor, parents):
    while part is not None:
        if part is ancestor:
            return True
        part = parents.get(id(part))
    return False


def shown_images(body, parts):
    """The parts the body refers to by cid: or Content-Location."""
    if body is None or body.get_content_type() != "text/html":
        return set()
    try:
        markup = body.get_content()
    except Exception:
        return set()
    shown = set()
    for part, _ in parts:
        cid = (part.get("Content-ID") or "").strip().strip("<>")
        location = (part.get("Content-Location") or "").strip()
        if cid and ("cid:" + cid).lower() in markup.lower():
            shown.add(id(part))
        elif location and location in markup:
            shown.add(id(part))
    return shown


def addresses(msg, name):
    try:
        header = msg[name]
    except Exception as e:  # a header Python cannot read at all
        return "unreadable: %s" % e
    if header is None:
        return []
    out = []
    for value in msg.get_all(name) or []:
        for a in getattr(value, "addresses", ()):
            out.append(("".join(a.display_name.split()), a.addr_spec))
    return sorted(out)


def subject(msg):
    try:
        value = msg["Subject"]
    except Exception:
        return None
    return " ".join(str(value).split()) if value is not None else None


def instant(msg):
    try:
        value = msg["Date"]
        moment = value.datetime if value is not None else None
    except Exception:
        return None
    if moment is None:
        return None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=__import__("datetime").timezone.utc)
    return int(moment.timestamp())


def body_of(msg):
    try:
        return msg.get_body(("html", "plain"))
    except Exception:
        return None


def inner_message(part):
    payload = part.get_payload()
    if isinstance(payload, list) and payload:
        return payload[0]
    if isinstance(payload, email.message.Message):
        return payload
    raw = part.get_payload(decode=True) or b""
    return email.message_from_bytes(raw, policy=POLICY)


class Run:
    def __init__(self, qxconvert, qxdb, work):
        self.qxconvert = qxconvert
        self.qxdb = qxdb
        self.work = work
        self.db = "readback-%d.nsf" % os.getpid()  # in the data directory
        self.call([qxdb, "create", self.db])

    def call(self, args):
        r = subprocess.run(args, cwd=self.work, capture_output=True)
        return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")

    def attachments(self, note, folder):
        code, out, _ = self.call([self.qxdb, "show", self.db, note])
        files = {}
        for line in out.decode("utf-8", "replace").splitlines():
            m = re.match(r'\s+attachment "(.*)"\s+size', line)
            if not m:
                continue
            name = m.group(1)
            target = os.path.join(folder, "file%d" % len(files))
            if self.call([self.qxdb, "extract", self.db, note, name, target])[0] == 0:
                with open(target, "rb") as f:
                    files[name] = f.read()
        return files, out


def wrap(raw):
    if raw.startswith(b"From "):
        return raw if raw.endswith(b"\n") else raw + b"\n"
    lines = raw.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    body = b"".join((b">" + l if l.startswith(b"From ") else l) + b"\n" for l in lines)
    return b"From sender@example.com Mon Jan  1 00:00:00 2024\n" + body + b"\n"


def check(run, path, refusals, defective):
    name = os.path.basename(path)
    folder = os.path.join(run.work, name + ".d")
    os.makedirs(folder, exist_ok=True)
    with open(path, "rb") as f:
        raw = f.read()
    box = os.path.join(folder, "message.mbox")
    with open(box, "wb") as f:
        f.write(wrap(raw))
    original = email.message_from_bytes(raw, policy=POLICY)
    faults, text_faults = [], []
    if name in defective and not defects(original):
        faults.append("listed as read with defects, but Python finds none")

    code, out, err = run.call([run.qxconvert, "mbox", run.db, box])
    ids = out.decode().split()
    if code != 0 or len(ids) != 1:
        return ["mbox exits %d with %d notes: %s" % (code, len(ids), err.strip())]
    note = ids[0]
    _, before = run.attachments(note, folder)
    code, _, err = run.call([run.qxconvert, "richtext", run.db, note])
    if code != 0:
        _, after = run.attachments(note, folder)
        status = refusals.get(name, "" if name in defective else None)
        if status is None:
            return ["richtext exits %d: %s" % (code, err.strip())]
        if not err.strip() or status not in err:
            faults.append("refused without naming %s: %r" % (status, err.strip()))
        if after != before:
            faults.append("refused but the note changed")
        return faults or ["refused: " + err.strip()]

    code, page, err = run.call([run.qxconvert, "html", run.db, note])
    if code != 0:
        faults.append("html exits %d: %s" % (code, err.strip()))
    code, back_raw, err = run.call([run.qxconvert, "mime", run.db, note])
    if code != 0:
        faults.append("mime exits %d: %s" % (code, err.strip()))
    with open(os.path.join(folder, "page.html"), "wb") as f:
        f.write(page)
    with open(os.path.join(folder, "back.eml"), "wb") as f:
        f.write(back_raw)
    files, _ = run.attachments(note, folder)
    back = email.message_from_bytes(back_raw, policy=POLICY)

    # The rendered text.
    seen = words(page_text(page.decode("utf-8", "replace")))
    body = body_of(original)
    if body is not None:
        missing = words(content_text(body)) - seen
        if missing:
            text_faults.append("body words missing from the page: %s" % " ".join(sorted(missing)[:12]))

    # Every other part a reader shows, as a file of the note.
    parts = leaves(original)
    parents = parents_of(original)
    alternative = None
    at = parents.get(id(body)) if body is not None else None
    while at is not None:
        if at.get_content_type() == "multipart/alternative":
            alternative = at
            break
        at = parents.get(id(at))
    member = body
    while alternative is not None and parents.get(id(member)) is not alternative:
        member = parents.get(id(member))
    shown = shown_images(body, parts)
    unmatched = dict(files)
    for part, _ in parts:
        if part is body or id(part) in shown:
            continue
        if alternative is not None and within(part, alternative, parents) and not within(part, member, parents):
            continue
        kind = part.get_content_type()
        label = part.get_filename() or kind
        payload = part.get_payload(decode=True) if not part.is_multipart() else None
        if kind != "message/rfc822" and not (payload or b"").strip():
            continue  # nothing to keep
        want = set()
        if part.get_content_maintype() == "message" and kind == "message/rfc822":
            inner = inner_message(part)
            want_subject, want_words = subject(inner), words(content_text(body_of(inner))) if body_of(inner) else set()
            match = None
            for file, data in unmatched.items():
                kept = email.message_from_bytes(data, policy=POLICY)
                kept_body = body_of(kept)
                got = words(content_text(kept_body)) if kept_body is not None else words(data.decode("utf-8", "replace"))
                if subject(kept) == want_subject and want_words <= got:
                    match = file
                    break
        elif part.get_content_maintype() in ("text", "message"):
            want = words(content_text(part)) if part.get_content_maintype() == "text" else words(
                (part.get_payload(decode=True) or b"").decode("utf-8", "replace"))
            charset = part.get_content_charset() or "utf-8"
            match = None
            for file, data in unmatched.items():
                got = set()
                for cs in (charset, "utf-8"):
                    try:
                        got |= words(data.decode(cs, "replace"))
                    except LookupError:
                        pass
                if kind == "text/html":
                    got |= words(page_text(data.decode(charset if charset else "utf-8", "replace")))
                if want <= got:
                    match = file
                    break
        else:
            digest = hashlib.md5(part.get_payload(decode=True) or b"").hexdigest()
            match = None
            for file, data in unmatched.items():
                if hashlib.md5(data).hexdigest() == digest:
                    match = file
                    break
        if match is None and body is None and part.get_content_maintype() == "text" and want <= seen:
            continue  # the text Python finds no body in is the page's
        if match is None:
            fault = "part %s (%s) is no file of the note (files: %s)" % (label, kind, ", ".join(files) or "none")
            (text_faults if part.get_content_maintype() in ("text", "multipart") else faults).append(fault)
        else:
            del unmatched[match]

    # The headers, as the mime output gives them.
    # A header the message lacks may be filled in by the writer.
    if subject(original) is not None and subject(original) != subject(back):
        faults.append("Subject %r reads back as %r" % (subject(original), subject(back)))
    for header in ("From", "To", "Cc"):
        sent, got = addresses(original, header), addresses(back, header)
        if sent and sent != got:
            faults.append("%s %r reads back as %r" % (header, sent, got))
    sent = instant(original)
    if sent is not None and instant(back) != sent:
        faults.append("Date %r reads back as %r" % (original.get("Date"), back.get("Date")))
    # Where Python finds defects the message splits into parts in more
    # than one way: its reading is no reference for where the text goes.
    if text_faults and name in defective and not faults:
        return ["ok, text split otherwise than Python splits it (%s)" % ", ".join(defects(original))]
    return faults + text_faults or ["ok"]


def defects(msg):
    found = set()
    for part in msg.walk():
        found |= {type(d).__name__ for d in part.defects}
    return sorted(found)


def main(argv):
    if len(argv) < 4:
        print(__doc__)
        return 2
    run = Run(argv[1], argv[2], argv[3])
    refusals, defective, messages = {}, set(), []
    args = argv[4:]
    while args:
        if args[0] == "--refuse":
            name, _, status = args[1].partition("=")
            refusals[name] = status
            args = args[2:]
        elif args[0] == "--defective":
            defective.add(args[1])
            args = args[2:]
        else:
            messages.append(args[0])
            args = args[1:]
    failed = 0
    for path in messages:
        verdict = check(run, path, refusals, defective)
        good = len(verdict) == 1 and (verdict[0].startswith("ok") or verdict[0].startswith("refused: "))
        failed += not good
        print("%s: %s" % (os.path.basename(path), "; ".join(verdict)))
    print("%d messages read back, %d with faults" % (len(messages) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
