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
from gif_lzw import lzw  # noqa: E402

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

MIN_CODE_SIZE = 2


def gif(rows):
    width, height = len(rows[0]), len(rows)
    assert (width, height) == (12, 14)
    assert all(len(r) == width for r in rows)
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
