#!/usr/bin/env python3
"""Describes an internet message's part tree for end-to-end tests.

usage: check_message_tree.py FILE [ATTACHMENT-NAME SOURCE]

Prints the content types of the multipart levels in walk order on the first
line ("tree: multipart/mixed multipart/related ..."), then one line per image
part: "image <content-id> <format> <width>x<height>" as PIL reads it. Fails
(exit 1, reason on standard error) when a "cid:" of the HTML part has no part
with that Content-ID, when an image part does not decode, or when the named
attachment does not decode to the SOURCE file's bytes.
"""
import email
import email.policy
import io
import re
import sys

from PIL import Image


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    levels = [p.get_content_type() for p in msg.walk() if p.is_multipart()]
    print("tree: " + " ".join(levels))
    ids = {}
    html = ""
    for part in msg.walk():
        if part.is_multipart():
            continue
        cid = part.get("Content-ID")
        if cid:
            ids[cid.strip().strip("<>")] = part
        if part.get_content_type() == "text/html":
            html += part.get_content()
    faults = []
    for cid in sorted(set(re.findall(r'cid:([^"\'\s)>]+)', html))):
        if cid not in ids:
            faults.append("cid:%s has no part" % cid)
    for cid, part in sorted(ids.items()):
        if part.get_content_maintype() != "image":
            continue
        try:
            image = Image.open(io.BytesIO(part.get_content()))
            image.load()
        except Exception as exc:
            faults.append("image %s does not decode: %r" % (cid, exc))
            continue
        print("image %s %s %dx%d" % (cid, image.format, image.width, image.height))
    if len(sys.argv) > 3:
        name, source = sys.argv[2], sys.argv[3]
        found = [p for p in msg.walk() if p.get_filename() == name]
        with open(source, "rb") as f:
            want = f.read()
        if len(found) != 1 or found[0].get_content() != want:
            faults.append("attachment %s: %d parts, or not the source's bytes" % (name, len(found)))
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
