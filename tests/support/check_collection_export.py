#!/usr/bin/env python3
"""Checks the files of a collection export.

  check_collection_export.py links FILE...
      every relative href of each HTML file names a written file (beside
      it) and, after '#', an anchor (name= or id=) of its target
  check_collection_export.py parts FILE...
      each message's HTML parts: every cid: names a part's Content-ID and
      every other relative src/href names a part's Content-Location, an
      anchor of the message or (href) a written file beside it
  check_collection_export.py titles TITLES FILE...
      the titles (UTF-8, one a line, in the file TITLES) as a reader sees
      them: one file (HTML page, message or EPUB book) shows every title
      in its text, and no file's text shows a character reference or an
      escaped "&" as characters
  check_collection_export.py sametext HTMLDIR XHTMLDIR
      each XHTML page of XHTMLDIR shows the same text, and has the same
      links and images, as the HTML page of its name in HTMLDIR

Prints one line per fault; exit status 1 when there is any.
"""
import email
import email.policy
import os
import re
import sys
import zipfile
from html.parser import HTMLParser

REF = re.compile(r'''\b(href|src)\s*=\s*(?:"([^"]*)"|'([^']*)')''', re.I)
ANCHOR = re.compile(r'''\b(?:name|id)\s*=\s*(?:"([^"]*)"|'([^']*)')''', re.I)


def refs(text):
    for m in REF.finditer(text):
        yield m.group(1).lower(), m.group(2) if m.group(2) is not None else m.group(3)


def anchors(text):
    return {a or b for a, b in ANCHOR.findall(text)}


def external(ref):
    return re.match(r'^[a-zA-Z][a-zA-Z0-9+.-]*:', ref) is not None and not ref.lower().startswith('cid:')


def check_links(files):
    faults = []
    for f in files:
        text = open(f, encoding='utf-8', errors='replace').read()
        base = os.path.dirname(f)
        for kind, ref in refs(text):
            if kind != 'href' or external(ref) or ref == '':
                if ref == '' and kind == 'href':
                    faults.append(f'{f}: empty href')
                continue
            target, _, anchor = ref.partition('#')
            path = os.path.normpath(os.path.join(base, target)) if target else f
            if not os.path.isfile(path):
                faults.append(f'{f}: href {ref} names no written file')
                continue
            if anchor:
                other = open(path, encoding='utf-8', errors='replace').read()
                if anchor not in anchors(other):
                    faults.append(f'{f}: href {ref} names no anchor of its target')
    return faults


def check_parts(files):
    faults = []
    for f in files:
        m = email.message_from_bytes(open(f, 'rb').read(), policy=email.policy.default)
        ids, locations, htmls = set(), set(), []
        for p in m.walk():
            if p.get('Content-ID'):
                ids.add(p.get('Content-ID').strip().strip('<>'))
            if p.get('Content-Location'):
                locations.add(p.get('Content-Location').strip())
            if p.get_content_type() == 'text/html':
                htmls.append(p.get_content())
        names = set()
        for h in htmls:
            names |= anchors(h)
        for h in htmls:
            for kind, ref in refs(h):
                if ref.lower().startswith('cid:'):
                    if ref[4:] not in ids:
                        faults.append(f'{f}: {ref} names no Content-ID')
                elif ref.startswith('#'):
                    if ref[1:] not in names:
                        faults.append(f'{f}: {ref} names no anchor')
                elif not external(ref) and ref and not ref.startswith('data:'):
                    beside = os.path.join(os.path.dirname(f), ref.partition('#')[0])
                    if ref not in locations and not (kind == 'href' and os.path.isfile(beside)):
                        faults.append(f'{f}: {ref} names no Content-Location or written file')
    return faults


class TextOf(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.skip = 0
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag in ('script', 'style'):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ('script', 'style') and self.skip > 0:
            self.skip -= 1

    def handle_data(self, data):
        if self.skip == 0:
            self.parts.append(data)


def text_of(markup):
    parser = TextOf()
    parser.feed(markup)
    parser.close()
    return ' '.join(''.join(parser.parts).split())


def pages_of(f):
    """The markup a reader renders from one written file."""
    if f.endswith('.epub'):
        with zipfile.ZipFile(f) as z:
            return [z.read(n).decode('utf-8', 'replace') for n in z.namelist()
                    if n.endswith(('.xhtml', '.html', '.ncx'))]
    if f.endswith(('.mht', '.eml')):
        m = email.message_from_bytes(open(f, 'rb').read(), policy=email.policy.default)
        return [p.get_content() for p in m.walk() if p.get_content_type() == 'text/html']
    return [open(f, encoding='utf-8', errors='replace').read()]


def check_titles(titles_file, files):
    titles = [t for t in open(titles_file, encoding='utf-8').read().split('\n') if t]
    faults = []
    shown = False
    for f in files:
        text = ' '.join(text_of(page) for page in pages_of(f))
        for escaped in re.findall(r'&(?:#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);', text):
            faults.append(f'{f}: shows the reference {escaped} as text')
        shown = shown or all(t in text for t in titles)
    if not shown:
        faults.append('no file shows every title: ' + ', '.join(titles))
    return faults


class RefsOf(HTMLParser):
    """The href and src values of a page, as a reader takes them (the first
    of an attribute given twice)."""
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.refs = []

    def handle_starttag(self, tag, attrs):
        seen = set()
        for name, value in attrs:
            if name in seen:
                continue
            seen.add(name)
            if name in ('href', 'src'):
                self.refs.append(f'{tag} {name}={value}')


def refs_of(markup):
    parser = RefsOf()
    parser.feed(markup)
    parser.close()
    return parser.refs


def check_same_text(html_dir, xhtml_dir):
    faults = []
    pages = sorted(f for f in os.listdir(xhtml_dir) if f.endswith('.xhtml'))
    if not pages:
        faults.append(f'{xhtml_dir}: no XHTML page')
    for name in pages:
        html = os.path.join(html_dir, name[:-len('.xhtml')] + '.html')
        if not os.path.isfile(html):
            faults.append(f'{name}: no HTML page {html}')
            continue
        ours = open(os.path.join(xhtml_dir, name), encoding='utf-8', errors='replace').read()
        theirs = open(html, encoding='utf-8', errors='replace').read()
        if text_of(ours) != text_of(theirs):
            faults.append(f'{name}: shows\n  {text_of(ours)}\nwhere the HTML page shows\n  {text_of(theirs)}')
        if refs_of(ours) != refs_of(theirs):
            faults.append(f'{name}: links and images {refs_of(ours)}, the HTML page {refs_of(theirs)}')
    return faults


def check_xml(files):
    """Every file parses as XML: an XHTML page is read by XML readers."""
    import xml.etree.ElementTree as ET
    faults = []
    for f in files:
        try:
            ET.parse(f)
        except ET.ParseError as e:
            faults.append(f'{f}: not well-formed XML: {e}')
    return faults


def main():
    mode, files = sys.argv[1], sys.argv[2:]
    if mode == 'titles':
        faults = check_titles(files[0], files[1:])
    elif mode == 'xml':
        faults = check_xml(files)
    elif mode == 'sametext':
        faults = check_same_text(files[0], files[1])
    else:
        faults = check_links(files) if mode == 'links' else check_parts(files)
    for line in faults:
        print(line)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
