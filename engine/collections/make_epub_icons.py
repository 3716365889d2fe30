#!/usr/bin/env python3
"""Writes epub_icon_images.inc: the built-in images of the EPUB export of a
collection as base64 texts (lines of 76 characters, joined without line
ends). Needs python3 with PIL and make_mime_icons.py (../mime). Run it from this folder after changing a
picture: python3 make_epub_icons.py > epub_icon_images.inc

  doclink            GIF, 12 x 14: a page with text lines
  viewlink           GIF, 12 x 14: a page with rows
  dblink             GIF, 12 x 14: a database drum
  anchorlink         GIF, 12 x 14: a page with an arrow
  collapse           GIF, 16 x 16: the section twisty (a right-pointing triangle)
  tocicon            GIF, 16 x 16: a page with contents lines
  brokenlink         GIF, 21 x 21: a page crossed out in red
  titlebarLeft       JPEG, 946 x 99: the theme's title band, light blue fading right
  GradientTitleBar   JPEG, 1643 x 66: the theme's gradient bar
"""
import io
import os
import sys

from PIL import Image, ImageDraw

# The link icons, the section twisty and the contents icon are drawn as the
# MIME messages' are.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'mime'))
import make_mime_icons as mime  # noqa: E402
from make_mime_icons import INK, PAPER, page  # noqa: E402

RED = (200, 30, 30)


def gif(image):
    return gif89(mime.gif(image))


def gif89(data):
    """The same image under the GIF89a signature, as the package lists it."""
    assert data[:6] in (b'GIF87a', b'GIF89a')
    return b'GIF89a' + data[6:]


def jpeg(image):
    out = io.BytesIO()
    image.save(out, 'JPEG', quality=85)
    return out.getvalue()


def brokenlink():
    im = Image.new('RGB', (21, 21), PAPER)
    d = ImageDraw.Draw(im)
    page(d, 17, 21, fold=4)
    for y in (6, 10, 14):
        d.line([(3, y), (12, y)], fill=INK)
    d.line([(4, 4), (20, 20)], fill=RED, width=2)
    d.line([(20, 4), (4, 20)], fill=RED, width=2)
    return gif(im)


def band(width, height, left, right, top_light=True):
    im = Image.new('RGB', (width, height), left)
    d = ImageDraw.Draw(im)
    for x in range(width):
        t = x / (width - 1)
        colour = tuple(int(left[i] + (right[i] - left[i]) * t) for i in range(3))
        d.line([(x, 0), (x, height - 1)], fill=colour)
    if top_light:
        # A lighter rim along the top edge.
        for y in range(min(6, height)):
            a = (6 - y) / 12
            for x in range(0, width, 1):
                r, g, b = im.getpixel((x, y))
                im.putpixel((x, y), (int(r + (255 - r) * a), int(g + (255 - g) * a), int(b + (255 - b) * a)))
    return im


def titlebar_left():
    im = band(946, 99, (120, 160, 220), (206, 225, 252))
    d = ImageDraw.Draw(im)
    # A stack of pages at the left: the collection.
    for i in range(3):
        x, y = 18 + 8 * i, 16 + 6 * i
        d.rectangle([x, y, x + 44, y + 60], fill=PAPER, outline=INK)
    for y in range(46, 88, 8):
        d.line([(40, y), (76, y)], fill=INK)
    return jpeg(im)


def gradient_bar():
    return jpeg(band(1643, 66, (206, 225, 252), (250, 252, 255), top_light=False))


ICONS = [
    ('kEpubDocLink', gif89(mime.link('doc'))),
    ('kEpubViewLink', gif89(mime.link('view'))),
    ('kEpubDbLink', gif89(mime.link('db'))),
    ('kEpubAnchorLink', gif89(mime.link('anchor'))),
    ('kEpubCollapse', gif89(mime.collapse())),
    ('kEpubTocIcon', gif89(mime.tocicon())),
    ('kEpubBrokenLink', brokenlink()),
    ('kEpubTitlebarLeft', titlebar_left()),
    ('kEpubGradientTitleBar', gradient_bar()),
]


def main():
    mime.write_images('The built-in images of the EPUB export of a collection', 'make_epub_icons.py', ICONS)


if __name__ == '__main__':
    main()
