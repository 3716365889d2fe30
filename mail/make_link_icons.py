#!/usr/bin/env python3
"""Writes link_icon_data.inc: the three icons that stand for a rewritten
doclink without hotspot text (database, view, document), each a 12 x 14
GIF89a image kept as base64 text, with the alternative text it carries.

Run it from this folder after changing a picture:
python3 make_link_icons.py > link_icon_data.inc
"""
import base64
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tools'))
from gif_lzw import gif89a  # noqa: E402

# Palette: 0 white (transparent), 1 dark outline, 2 pale fill, 3 blue accent.
COLOURS = [(255, 255, 255), (40, 40, 40), (236, 236, 214), (30, 80, 180)]

# kind, alternative text, picture rows ('.' 0, '#' 1, '-' 2, '*' 3).
ICONS = [
    (1, 'Notes dblink', [
        '............',
        '...######...',
        '.##------##.',
        '#----------#',
        '#*########*#',
        '#----------#',
        '#*########*#',
        '#----------#',
        '#*########*#',
        '#----------#',
        '#----------#',
        '.##------##.',
        '...######...',
        '............',
    ]),
    (2, 'Notes viewlink', [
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
    (3, 'Notes doclink', [
        '#######.....',
        '#-----##....',
        '#-----#-#...',
        '#-----####..',
        '#--------#..',
        '#-*****--#..',
        '#--------#..',
        '#-****---#..',
        '#--------#..',
        '#-*****--#..',
        '#--------#..',
        '#-***----#..',
        '#--------#..',
        '##########..',
    ]),
]

def gif(rows):
    assert (len(rows[0]), len(rows)) == (12, 14)
    return gif89a(rows, COLOURS)


print('/*\n * The link icons of rewritten doclinks: kind (1 database, 2 view, 3\n'
      ' * document), alternative text and the GIF89a image as base64 text.\n'
      ' * Made by make_link_icons.py; do not edit by hand.\n */')
for kind, name, rows in ICONS:
    image = gif(rows)
    text = base64.b64encode(image).decode()
    print('    {%d, "%s", %d,  /* %d x %d */' % (kind, name, len(image), len(rows[0]), len(rows)))
    for i in range(0, len(text), 100):
        print('     "%s"' % text[i:i + 100])
    print('    },')
