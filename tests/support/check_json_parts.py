#!/usr/bin/env python3
"""Reads a JSON part tree written by the MIME writer's JSON form.

usage: check_json_parts.py FILE [NAME=SOURCE ...]

The document must parse, hold "type" multipart and a "content" array of
objects. Each NAME=SOURCE pair names a part by a word of its contentType
(for example image/gif or report) and a file whose bytes its base64 "data"
must decode to. Prints one line per object: its contentType.
"""
import base64
import json
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        doc = json.loads(f.read().decode("utf-8"))
    if doc.get("type") != "multipart" or not isinstance(doc.get("content"), list):
        print("not a part tree", file=sys.stderr)
        return 1
    for part in doc["content"]:
        if not isinstance(part, dict):
            print("an entry is not an object", file=sys.stderr)
            return 1
        print(part.get("contentType", ""))
    for pair in sys.argv[2:]:
        word, source = pair.split("=", 1)
        with open(source, "rb") as f:
            want = f.read()
        found = [p for p in doc["content"] if word in p.get("contentType", "") and "data" in p]
        if len(found) != 1:
            print("%d parts of %s" % (len(found), word), file=sys.stderr)
            return 1
        part = found[0]
        if part.get("contentTransferEncoding") != "base64":
            print("%s has no base64 transfer encoding" % word, file=sys.stderr)
            return 1
        if base64.b64decode(part["data"].replace("\r\n", "")) != want:
            print("%s does not decode to its source" % word, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
