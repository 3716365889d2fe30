#!/usr/bin/env python3
"""Writes mime_icon_images.inc: the fixed images of MIME messages as base64
texts in lines of 76 characters (joined without line ends; the writer lays
them out for its target). Needs python3 with PIL. Run it from this folder
after changing a picture: python3 make_mime_icons.py > mime_icon_images.inc

  capsulenavbar  progressive JPEG, 95 x 24: a bar of three arrow buttons
  tocicon        GIF, 16 x 16: a page with contents lines
  collapse       GIF, 16 x 16: the section twisty (a right-pointing triangle)
  doclink        GIF, 12 x 14: a page with a folded corner
  viewlink       GIF, 12 x 14: a page with rows
  dblink         GIF, 12 x 14: a database drum
  anchorlink     GIF, 12 x 14: a page with an arrow
"""
import base64
import io
import sys

from PIL import Image, ImageDraw

INK = (40, 60, 110)
PAPER = (255, 255, 255)
FACE = (255, 236, 160)


def page(draw, w, h, fold=3):
    draw.polygon([(0, 0), (w - 1 - fold, 0), (w - 1, fold), (w - 1, h - 1), (0, h - 1)], fill=PAPER, outline=INK)
    draw.line([(w - 1 - fold, 0), (w - 1 - fold, fold), (w - 1, fold)], fill=INK)


def gif(image):
    out = io.BytesIO()
    image.convert('P', palette=Image.ADAPTIVE, colors=16).save(out, 'GIF')
    return out.getvalue()


def navbar():
    im = Image.new('RGB', (95, 24), (210, 218, 235))
    d = ImageDraw.Draw(im)
    d.rectangle([0, 0, 94, 23], outline=INK)
    for i, x in enumerate((16, 47, 78)):
        d.rectangle([x - 12, 4, x + 12, 19], fill=FACE, outline=INK)
        if i == 0:
            d.polygon([(x + 5, 7), (x + 5, 16), (x - 5, 11)], fill=INK)
        elif i == 1:
            d.rectangle([x - 5, 8, x + 5, 15], fill=INK)
        else:
            d.polygon([(x - 5, 7), (x - 5, 16), (x + 5, 11)], fill=INK)
    out = io.BytesIO()
    im.save(out, 'JPEG', quality=90, progressive=True)
    return out.getvalue()


def tocicon():
    im = Image.new('RGB', (16, 16), PAPER)
    d = ImageDraw.Draw(im)
    page(d, 14, 16)
    for y in (4, 7, 10, 13):
        d.line([(3, y), (9, y)], fill=INK)
    return gif(im)


def collapse():
    im = Image.new('RGB', (16, 16), PAPER)
    d = ImageDraw.Draw(im)
    d.polygon([(5, 3), (5, 12), (11, 7)], fill=INK)
    return gif(im)


def link(kind):
    im = Image.new('RGB', (12, 14), PAPER)
    d = ImageDraw.Draw(im)
    if kind == 'db':
        d.rectangle([1, 2, 10, 12], fill=FACE, outline=INK)
        d.ellipse([1, 0, 10, 4], fill=FACE, outline=INK)
        d.line([(1, 7), (10, 7)], fill=INK)
    else:
        page(d, 12, 14)
        if kind == 'doc':
            for y in (5, 8, 11):
                d.line([(2, y), (8, y)], fill=INK)
        elif kind == 'view':
            for y in (4, 7, 10):
                d.rectangle([2, y, 9, y + 1], fill=(120, 140, 200))
        else:
            d.polygon([(2, 6), (6, 6), (6, 4), (9, 8), (6, 12), (6, 10), (2, 10)], fill=INK)
    return gif(im)


ICONS = [
    ('kMimeNavBar', navbar()),
    ('kMimeTocIcon', tocicon()),
    ('kMimeCollapse', collapse()),
    ('kMimeDocLink', link('doc')),
    ('kMimeViewLink', link('view')),
    ('kMimeDbLink', link('db')),
    ('kMimeAnchorLink', link('anchor')),
]


def write_images(what, script, icons):
    """Writes the images as C string constants of base64 lines."""
    w = sys.stdout.write
    w('/*\n * %s as base64 texts.\n'
      ' * Made by %s; do not edit by hand.\n */\n' % (what, script))
    for name, data in icons:
        text = base64.b64encode(data).decode('ascii')
        w('static const char %s[] =\n' % name)
        for at in range(0, len(text), 76):
            w('    "%s"\n' % text[at:at + 76])
        w('    ;\n')


def main():
    write_images('The fixed images of MIME messages', 'make_mime_icons.py', ICONS)


if __name__ == '__main__':
    main()
