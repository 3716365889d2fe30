#!/usr/bin/env python3
"""Writes file_hotspot_icon.inc: the picture of a file hotspot, a 23 by 32
GIF89a of a page with a folded corner and a few text lines, with an
8-colour table whose colour 0 is transparent. Run it from this folder after
changing the drawing: python3 make_file_hotspot_icon.py > file_hotspot_icon.inc
"""
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from gif_lzw import lzw  # noqa: E402
W, H = 23, 32

# 0 transparent, 1 outline, 2 page, 3 fold shade, 4 text lines, 5-7 spare.
COLOURS = [(255, 255, 255), (64, 64, 64), (248, 248, 248), (200, 200, 200),
           (96, 128, 176), (0, 0, 0), (0, 0, 0), (0, 0, 0)]


def draw():
    px = [[0] * W for _ in range(H)]
    left, right, top, bottom, fold = 1, 21, 1, 30, 7
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x > right - fold + (y - top):  # the folded corner is cut away
                continue
            edge = x in (left, right) or y in (top, bottom) or x == right - fold + (y - top)
            px[y][x] = 1 if edge else 2
    for i in range(1, fold):  # the fold's back
        for x in range(right - fold + 1, right - fold + 1 + i):
            px[top + i][x] = 3
    for i in range(fold + 1):
        px[top + i][right - fold] = 1
        px[top + fold][right - fold + i] = 1
    for y in range(12, 28, 3):  # text lines
        for x in range(4, 19 if y > 12 else 14):
            px[y][x] = 4
    return px


def gif(px):
    data = bytearray(b'GIF89a')
    data += W.to_bytes(2, 'little') + H.to_bytes(2, 'little') + bytes([0xF2, 0, 0])
    for r, g, b in COLOURS:
        data += bytes([r, g, b])
    data += bytes([0x21, 0xF9, 4, 0x01, 0, 0, 0, 0])  # colour 0 is transparent
    data += b',' + bytes(4) + W.to_bytes(2, 'little') + H.to_bytes(2, 'little') + b'\x00'
    data.append(3)
    stream = lzw([v for row in px for v in row], 3)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b'\x00;'
    return bytes(data)


image = gif(draw())
print('/*\n * The picture of a file hotspot: a %d-byte GIF89a of %d by %d pixels.\n'
      ' * Made by make_file_hotspot_icon.py; do not edit by hand.\n */' % (len(image), W, H))
for i in range(0, len(image), 16):
    print('    ' + ' '.join('0x%02X,' % b for b in image[i:i + 16]))
