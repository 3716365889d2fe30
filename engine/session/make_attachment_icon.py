#!/usr/bin/env python3
"""Writes attachment_icon.inc: the small attachment icon (13 by 11 pixels,
GIF87a) that an imported file hotspot shows when the document gave it none,
as C byte initialisers. Run it from this folder after changing the drawing:
python3 make_attachment_icon.py > attachment_icon.inc
"""
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from gif_lzw import lzw  # noqa: E402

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
COLOURS = [(255, 255, 255), (64, 64, 64), (240, 240, 240), (43, 87, 154)]
INDEX = {'.': 0, '#': 1, '+': 2, 'c': 3}


def gif():
    data = bytearray(b'GIF87a')
    data += W.to_bytes(2, 'little') + H.to_bytes(2, 'little') + bytes([0xF1, 0, 0])
    for r, g, b in COLOURS:
        data += bytes([r, g, b])
    data += b',' + bytes(4) + W.to_bytes(2, 'little') + H.to_bytes(2, 'little') + b'\x00'
    data.append(2)
    stream = lzw([INDEX[c] for row in ROWS for c in row], 2)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b'\x00;'
    return bytes(data)


assert len(ROWS) == H and all(len(r) == W for r in ROWS)
image = gif()
print('/*\n * The built-in attachment icon of imported file hotspots, a %d by %d GIF of\n'
      ' * %d bytes. Made by make_attachment_icon.py; do not edit by hand.\n */' % (W, H, len(image)))
for i in range(0, len(image), 16):
    print('    ' + ' '.join('0x%02X,' % b for b in image[i:i + 16]))
