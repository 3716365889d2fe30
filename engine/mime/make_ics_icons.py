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
from gif_lzw import gif89a  # noqa: E402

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

def gif(rows):
    assert (len(rows[0]), len(rows)) == (12, 14)
    return gif89a(rows, COLOURS)


print('/*\n * The iCalendar export\'s link icons: base64 texts of 12 x 14 GIF images,\n'
      ' * in the order document, anchor, view, database link.\n'
      ' * Made by make_ics_icons.py; do not edit by hand.\n */')
for name, rows in ICONS:
    text = base64.b64encode(gif(rows)).decode()
    print('    /* %s link */' % name)
    for i in range(0, len(text), 100):
        print('    "%s"' % text[i:i + 100])
    print('    ,')
