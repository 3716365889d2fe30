#!/usr/bin/env python3
"""Checks the img elements of a rendered HTML document against image files.

Usage: check_images.py HTML data FILE...
       check_images.py HTML disk DIRECTORY MODE FILE...

The document must hold one img element per FILE, in the same order.
  data  each src is a data URI whose base64 text decodes to the bytes of
        its FILE, and PIL opens those bytes at the FILE's size
  disk  each src names (by its last path component) a file in DIRECTORY
        whose bytes equal its FILE and whose mode is MODE (octal)
Prints "ok" and exits 0, or prints what differs and exits 1.
"""
import base64
import html.parser
import io
import os
import stat
import sys

from PIL import Image


class Images(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sources = []

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.sources.append(dict(attrs).get("src", ""))

    handle_startendtag = handle_starttag


def main(argv):
    with open(argv[1], encoding="latin-1") as f:
        reader = Images()
        reader.feed(f.read())
    mode = argv[2]
    directory = argv[3] if mode == "disk" else None
    wanted = int(argv[4], 8) if mode == "disk" else None
    files = argv[5:] if mode == "disk" else argv[3:]
    problems = []
    if len(reader.sources) != len(files):
        problems.append("%d img elements for %d files" % (len(reader.sources), len(files)))
    for src, path in zip(reader.sources, files):
        with open(path, "rb") as f:
            expected = f.read()
        if mode == "data":
            head, _, text = src.partition(";base64,")
            if not head.startswith("data:image/"):
                problems.append("%s: src is no data URI: %.60s" % (path, src))
                continue
            data = base64.b64decode(text, validate=True)
            if data != expected:
                problems.append("%s: the data URI holds other bytes" % path)
            size = Image.open(io.BytesIO(data)).size
            if size != Image.open(path).size:
                problems.append("%s: opens at %s" % (path, size))
        else:
            written = os.path.join(directory, src.replace("\\", "/").rsplit("/", 1)[-1])
            if not os.path.isfile(written):
                problems.append("%s: src %s names no file in %s" % (path, src, directory))
                continue
            with open(written, "rb") as f:
                if f.read() != expected:
                    problems.append("%s: %s holds other bytes" % (path, written))
            if stat.S_IMODE(os.stat(written).st_mode) != wanted:
                problems.append("%s: mode %o" % (written, stat.S_IMODE(os.stat(written).st_mode)))
    for p in problems:
        print(p)
    if not problems:
        print("ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
