#!/usr/bin/env python3
"""Style and script text through `qxconvert clean`.

usage: check_style_script.py QXCONVERT FILE...

For each FILE (UTF-8 HTML):
  - `qxconvert clean FILE` exits 0, and an HTML5 parser (html5lib) reads
    from its output the same text in each style and script element as from
    the source (blank lines and the white space around the text aside; in
    a script, "<\\/" reads as "</", the escape that keeps an end tag inside
    a script from ending it);
  - `qxconvert clean FILE asxhtml` exits 0, its output is well-formed XML
    to lxml.etree, and the style and script texts it holds are the same.
Prints one line per failure and exits 1 when there is any.
"""
import subprocess
import sys

import html5lib
import lxml.etree

XHTML = "{http://www.w3.org/1999/xhtml}"


def normal(text, script):
    text = (text or "").replace("\r\n", "\n")
    if script:
        text = text.replace("<\\/", "</")
    return "\n".join(line.rstrip() for line in text.strip().split("\n") if line.strip())


def texts_of(root, prefix):
    out = []
    for element in root.iter():
        tag = element.tag if isinstance(element.tag, str) else ""
        if tag in (prefix + "style", prefix + "script"):
            script = tag.endswith("script")
            out.append((tag[len(prefix):], normal(element.text, script)))
    return out


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    program = sys.argv[1]
    failures = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            source = texts_of(html5lib.parse(f.read(), namespaceHTMLElements=True), XHTML)
        if not source:
            failures.append(f"{path}: the source has no style or script")
            continue
        html = subprocess.run([program, "clean", path], capture_output=True)
        if html.returncode != 0:
            failures.append(f"{path}: clean exit {html.returncode}: {html.stderr.decode(errors='replace')}")
        else:
            got = texts_of(html5lib.parse(html.stdout, namespaceHTMLElements=True), XHTML)
            if got != source:
                failures.append(f"{path}: HTML output: {got!r} != source {source!r}")
        xhtml = subprocess.run([program, "clean", path, "asxhtml"], capture_output=True)
        if xhtml.returncode != 0:
            failures.append(f"{path}: clean asxhtml exit {xhtml.returncode}")
            continue
        try:
            root = lxml.etree.fromstring(xhtml.stdout, lxml.etree.XMLParser(resolve_entities=False, no_network=True))
        except lxml.etree.XMLSyntaxError as error:
            failures.append(f"{path}: asxhtml output is not well-formed: {error}")
            continue
        got = texts_of(root, XHTML)
        if got != source:
            failures.append(f"{path}: asxhtml output: {got!r} != source {source!r}")
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
