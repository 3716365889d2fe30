#!/usr/bin/env python3
"""Writes attachment_icon.inc: the small attachment icon (13 by 11 pixels,
GIF89a) that an imported file hotspot shows when the document gave it none,
as C byte initialisers. Run it from this folder after changing the drawing:
python3 make_attachment_icon.py > attachment_icon.inc
"""
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from gif_lzw import gif89a  # noqa: E402

W, H = 13, 11
# A page with a folded corner and a paper clip; '#' outline, '+' page, 'c' clip.
ROWS = [
    '..#######....',
    '..#+++++##...',
    '..#+++++#+#..',
    '..#+++++####.',
    'cc#+++++++#..',
    'c.c+#####+#..',
    'c.c+++++++#..',
    'c.c+#####+#..',
    'c.c+++++++#..',
    '.c.#########.',
    '.............',
]
# '.' is transparent.
COLOURS = [(255, 255, 255), (64, 64, 64), (240, 240, 240), (43, 87, 154)]


assert len(ROWS) == H and all(len(r) == W for r in ROWS)
image = gif89a(ROWS, COLOURS, symbols='.#+c')
print('/*\n * The built-in attachment icon of imported file hotspots, a %d by %d GIF of\n'
      ' * %d bytes. Made by make_attachment_icon.py; do not edit by hand.\n */' % (W, H, len(image)))
for i in range(0, len(image), 16):
    print('    ' + ' '.join('0x%02X,' % b for b in image[i:i + 16]))
