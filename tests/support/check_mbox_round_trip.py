#!/usr/bin/env python3
"""Mailbox round trip: a mailbox read into notes and written out again.

usage: check_mbox_round_trip.py generate OUT.mbox
       check_mbox_round_trip.py compare IN.mbox MESSAGE.eml...

generate writes a mailbox of 24 varied messages (alternative, related with
inline images, mixed with attachments, single-part plain text, ISO-8859-1,
windows-1251 and UTF-8 text, quoted-printable and base64 bodies, long
lines, images and attachments from 1 KB to 100 KB).

compare reads IN.mbox and the messages written back (one file each, in
the mailbox's order) with Python's email package in its strict policy and
compares for each message: the subject, the date (the same instant), the
text of its text/plain and text/html parts (white space normalised), and
every attachment and inline image byte for byte, by file name or
Content-ID. Prints one line per difference and exits 1 when there is any.
"""
import email
import email.policy
import email.utils
import mailbox
import random
import sys
from email.message import EmailMessage

STRICT = email.policy.default.clone(raise_on_defect=True)


def blob(n, seed):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(n))


def png(n, seed):
    return b"\x89PNG\r\n\x1a\n" + blob(n - 8, seed)


def base(i, subject):
    m = EmailMessage()
    m["From"] = "Sender %d <sender%d@example.org>" % (i, i)
    m["To"] = "rcpt%d@example.net" % i
    m["Subject"] = subject
    m["Date"] = email.utils.format_datetime(
        email.utils.parsedate_to_datetime("Mon, %d Mar 2026 %02d:%02d:07 %s" % (1 + i, 6 + i % 12, i * 7 % 60,
                                                                            ["+0100", "-0500", "+0530", "+0000"][i % 4])))
    m["Message-ID"] = "<rt%d@example.org>" % i
    return m


def messages():
    out = []
    words = ["Grüße aus Köln", "Привет, мир", "会议 纪要", "plain ASCII words", "Ærø ÿ €uro"]
    for i in range(24):
        kind = i % 8
        text = "Line one of message %d: %s.\nSecond line, %s.\n" % (i, words[i % 5], words[(i + 1) % 5])
        if i % 6 == 5:
            text += ("long line " * 120).strip() + "\n"
        m = base(i, "Round trip %d – %s" % (i, words[i % 5]))
        if kind == 0:  # single-part plain UTF-8
            m.set_content(text, cte=["quoted-printable", "base64", "8bit"][i % 3])
        elif kind == 1:  # single-part ISO-8859-1
            m.set_content("Grüße aus Köln, ça va? Line %d.\nÄrger über Öl.\n" % i, charset="iso-8859-1",
                          cte="quoted-printable")
        elif kind == 2:  # windows-1251
            m.set_content("Привет, мир! Строка %d.\nДо свидания.\n" % i, charset="windows-1251",
                          cte=["quoted-printable", "base64"][i % 2])
        elif kind == 3:  # alternative
            m.set_content(text)
            m.add_alternative("<html><body><p>%s</p><p><b>bold</b> %d</p></body></html>" % (words[i % 5], i),
                              subtype="html")
        elif kind == 4:  # related with inline images
            m.set_content(text)
            cid = "img%d@example.org" % i
            m.add_alternative('<html><body><p>%s</p><img src="cid:%s"></body></html>' % (words[i % 5], cid),
                              subtype="html")
            m.get_payload()[1].add_related(png(1024 * (1 + i), i), "image", "png", cid="<%s>" % cid)
        elif kind == 5:  # mixed with attachments
            m.set_content(text)
            m.add_attachment(blob(1000 + 4000 * i, i), maintype="application", subtype="octet-stream",
                             filename="data%d.bin" % i)
            m.add_attachment("notes %d\n" % i, filename="notes%d.txt" % i)
        elif kind == 6:  # html only, base64
            m.set_content("<html><body><p>%s</p></body></html>" % words[i % 5], subtype="html", cte="base64")
        else:  # alternative with an attachment and an image
            m.set_content(text)
            cid = "pic%d@example.org" % i
            m.add_alternative('<html><body><p>%s</p><img src="cid:%s"></body></html>' % (words[i % 5], cid),
                              subtype="html")
            m.get_payload()[1].add_related(png(60 * 1024 + i, i), "image", "png", cid="<%s>" % cid)
            m.add_attachment(blob(100 * 1024, i + 100), maintype="application", subtype="pdf",
                             filename="report%d.pdf" % i)
        out.append(m)
    return out


def generate(path):
    box = mailbox.mbox(path, create=True)
    box.lock()
    for m in messages():
        box.add(m)
    box.flush()
    box.unlock()
    box.close()


def norm(text):
    return " ".join(text.split())


def summary(m):
    texts = {}
    files = {}
    for part in m.walk():
        if part.is_multipart():
            continue
        ctype = part.get_content_type()
        disposition = part.get_content_disposition()
        if ctype in ("text/plain", "text/html") and disposition != "attachment":
            texts.setdefault(ctype, []).append(norm(part.get_content()))
        else:
            key = part.get_filename() or part.get("Content-ID", "").strip()
            files[key] = part.get_payload(decode=True)
    date = m["Date"]
    return {
        "subject": str(m["Subject"]),
        "date": email.utils.parsedate_to_datetime(str(date)) if date is not None else None,
        "texts": texts,
        "files": files,
    }


def compare(source, written):
    failures = []
    originals = [email.message_from_bytes(bytes(m), policy=STRICT) for m in mailbox.mbox(source)]
    if len(originals) != len(written):
        failures.append("%d messages in the mailbox, %d written back" % (len(originals), len(written)))
    for n, (original, path) in enumerate(zip(originals, written), 1):
        try:
            with open(path, "rb") as f:
                back = email.message_from_bytes(f.read(), policy=STRICT)
            a, b = summary(original), summary(back)
        except Exception as e:  # a strict parse that fails is a failure
            failures.append("message %d: %s: %s" % (n, path, e))
            continue
        if a["subject"] != b["subject"]:
            failures.append("message %d: subject %r became %r" % (n, a["subject"], b["subject"]))
        if a["date"] != b["date"]:
            failures.append("message %d: date %s became %s" % (n, a["date"], b["date"]))
        for ctype, texts in a["texts"].items():
            if b["texts"].get(ctype) != texts:
                failures.append("message %d: %s %r became %r" % (n, ctype, texts, b["texts"].get(ctype)))
        for key, data in a["files"].items():
            if b["files"].get(key) != data:
                got = b["files"].get(key)
                failures.append("message %d: %s of %d bytes became %s" %
                                (n, key, len(data), "missing" if got is None else "%d bytes" % len(got)))
    for line in failures:
        print(line)
    return 1 if failures else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "generate":
        generate(sys.argv[2])
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "compare":
        return compare(sys.argv[2], sys.argv[3:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
