#!/usr/bin/env python3
"""Writes ics_icon_images.inc: the four link icons that the iCalendar export
attaches for the links of a body (document, anchor, view and database link),
as base64 texts of 12 by 14 GIF89a images.
Run it from this folder after changing a picture:
python3 make_ics_icons.py > ics_icon_images.inc
"""
import base64
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from gif_lzw import lzw  # noqa: E402

# Palette: 0 white (transparent), 1 outline, 2 paper, 3 accent.
COLOURS = [(255, 255, 255), (36, 52, 72), (246, 242, 222), (196, 92, 32)]

ICONS = [
    ('document', [
        '.########...',
        '.#------##..',
        '.#------#-#.',
        '.#------###.',
        '.#--------#.',
        '.#-******-#.',
        '.#--------#.',
        '.#-******-#.',
        '.#--------#.',
        '.#-****---#.',
        '.#--------#.',
        '.#--------#.',
        '.##########.',
        '............',
    ]),
    ('anchor', [
        '.########...',
        '.#------##..',
        '.#------#-#.',
        '.#------###.',
        '.#---*----#.',
        '.#--***---#.',
        '.#---*----#.',
        '.#---*----#.',
        '.#-*-*-*--#.',
        '.#--***---#.',
        '.#---*----#.',
        '.#--------#.',
        '.##########.',
        '............',
    ]),
    ('view', [
        '############',
        '#**********#',
        '############',
        '#----------#',
        '#-*-######-#',
        '#----------#',
        '#-*-######-#',
        '#----------#',
        '#-*-######-#',
        '#----------#',
        '#-*-######-#',
        '#----------#',
        '############',
        '............',
    ]),
    ('database', [
        '..########..',
        '.#--------#.',
        '#----------#',
        '#**********#',
        '#----------#',
        '#----------#',
        '#**********#',
        '#----------#',
        '#----------#',
        '#**********#',
        '#----------#',
        '.#--------#.',
        '..########..',
        '............',
    ]),
]

MIN_CODE_SIZE = 2


def gif(rows):
    width, height = len(rows[0]), len(rows)
    assert (width, height) == (12, 14) and all(len(r) == width for r in rows)
    pixels = ['.#-*'.index(c) for row in rows for c in row]
    data = bytearray(b'GIF89a')
    data += width.to_bytes(2, 'little') + height.to_bytes(2, 'little') + bytes([0x81, 0, 0])
    for r, g, b in COLOURS:
        data += bytes([r, g, b])
    data += b'\x21\xf9\x04\x01\x00\x00\x00\x00'  # colour 0 is transparent
    data += b',' + bytes(4) + width.to_bytes(2, 'little') + height.to_bytes(2, 'little') + b'\x00'
    data.append(MIN_CODE_SIZE)
    stream = lzw(pixels, MIN_CODE_SIZE)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b'\x00;'
    return bytes(data)


print('/*\n * The iCalendar export\'s link icons: base64 texts of 12 x 14 GIF images,\n'
      ' * in the order document, anchor, view, database link.\n'
      ' * Made by make_ics_icons.py; do not edit by hand.\n */')
for name, rows in ICONS:
    text = base64.b64encode(gif(rows)).decode()
    print('    /* %s link */' % name)
    for i in range(0, len(text), 100):
        print('    "%s"' % text[i:i + 100])
    print('    ,')
