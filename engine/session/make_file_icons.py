#!/usr/bin/env python3
"""Writes file_icon_images.inc: the built-in attachment icons as
"KEY,base64" texts, each a 32 by 32 GIF87a image of a page with a coloured
band that carries the extension. Run it from this folder after changing a
label or a colour: python3 make_file_icons.py > file_icon_images.inc
"""
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from gif_lzw import lzw  # noqa: E402
import base64

W = H = 32

# 3x5 glyphs, rows top to bottom, '#' = ink.
FONT = {
    'A': ['###', '#.#', '###', '#.#', '#.#'], 'B': ['##.', '#.#', '##.', '#.#', '##.'],
    'C': ['###', '#..', '#..', '#..', '###'], 'D': ['##.', '#.#', '#.#', '#.#', '##.'],
    'E': ['###', '#..', '##.', '#..', '###'], 'F': ['###', '#..', '##.', '#..', '#..'],
    'G': ['###', '#..', '#.#', '#.#', '###'], 'H': ['#.#', '#.#', '###', '#.#', '#.#'],
    'I': ['###', '.#.', '.#.', '.#.', '###'], 'J': ['..#', '..#', '..#', '#.#', '###'],
    'K': ['#.#', '#.#', '##.', '#.#', '#.#'], 'L': ['#..', '#..', '#..', '#..', '###'],
    'M': ['#.#', '###', '###', '#.#', '#.#'], 'N': ['##.', '#.#', '#.#', '#.#', '#.#'],
    'O': ['###', '#.#', '#.#', '#.#', '###'], 'P': ['###', '#.#', '###', '#..', '#..'],
    'S': ['###', '#..', '###', '..#', '###'], 'T': ['###', '.#.', '.#.', '.#.', '.#.'],
    'V': ['#.#', '#.#', '#.#', '#.#', '.#.'], 'X': ['#.#', '#.#', '.#.', '#.#', '#.#'],
    'Z': ['###', '..#', '.#.', '#..', '###'],
}

# Palette: 0 transparent-looking white, 1 black outline, 2 page grey, 3 white
# ink, then the band colours.
BASE = [(255, 255, 255), (64, 64, 64), (232, 232, 232), (255, 255, 255)]
BANDS = {
    'grey': (128, 128, 128), 'blue': (43, 87, 154), 'green': (33, 115, 70), 'orange': (209, 71, 38),
    'red': (200, 30, 30), 'purple': (120, 60, 160), 'teal': (0, 128, 128), 'brown': (140, 90, 40),
    'navy': (20, 40, 110), 'olive': (110, 120, 20), 'pink': (200, 60, 130), 'black': (30, 30, 30),
}
COLOURS = BASE + list(BANDS.values())
COLOURS += [(0, 0, 0)] * (16 - len(COLOURS))
BAND_INDEX = {name: 4 + i for i, name in enumerate(BANDS)}

# Key, label on the band, band colour; keys that share an image share a row.
ICONS = [
    (['DEFAULT'], '', 'grey'),
    (['AVI', 'MPEG', 'MPG', 'WMF'], 'VID', 'purple'),
    (['BAT'], 'BAT', 'black'), (['BMP'], 'BMP', 'teal'), (['C'], 'C', 'navy'), (['CPP'], 'CPP', 'navy'),
    (['CSS'], 'CSS', 'olive'), (['DOC'], 'DOC', 'blue'), (['DOCM', 'DOCX', 'DOTM', 'DOTX'], 'DOCX', 'blue'),
    (['GIF'], 'GIF', 'teal'), (['H'], 'H', 'navy'), (['HTM', 'HTML', 'XHTML'], 'HTML', 'orange'),
    (['HPP'], 'HPP', 'navy'), (['ICS'], 'ICS', 'pink'), (['INI'], 'INI', 'black'), (['JPEG'], 'JPEG', 'teal'),
    (['JPG'], 'JPG', 'teal'), (['JS'], 'JS', 'olive'), (['LIC'], 'LIC', 'brown'), (['MAK'], 'MAK', 'black'),
    (['MHT'], 'MHT', 'orange'), (['NDL'], 'NDL', 'brown'), (['ODP', 'OTP'], 'ODP', 'orange'),
    (['ODS', 'OTS'], 'ODS', 'green'), (['ODT'], 'ODT', 'blue'), (['PDF'], 'PDF', 'red'),
    (['PNG'], 'PNG', 'teal'), (['POTM', 'POTX', 'PPSM', 'PPSX', 'PPTM', 'PPTX'], 'PPTX', 'orange'),
    (['PPS'], 'PPS', 'orange'), (['PPT'], 'PPT', 'orange'), (['TIF', 'TIFF'], 'TIF', 'teal'),
    (['TXT'], 'TXT', 'grey'), (['XLS'], 'XLS', 'green'), (['XLSX'], 'XLSX', 'green'), (['XML'], 'XML', 'olive'),
    (['ZIP'], 'ZIP', 'brown'),
]
ORDER = ['DEFAULT', 'AVI', 'BAT', 'BMP', 'C', 'CPP', 'CSS', 'DOC', 'DOCM', 'DOCX', 'DOTM', 'DOTX', 'GIF', 'H',
         'HTM', 'HTML', 'HPP', 'ICS', 'INI', 'JPEG', 'JPG', 'JS', 'LIC', 'MAK', 'MHT', 'MPEG', 'MPG', 'NDL',
         'ODP', 'ODS', 'ODT', 'OTP', 'OTS', 'PDF', 'PNG', 'POTM', 'POTX', 'PPS', 'PPSM', 'PPSX', 'PPT', 'PPTM',
         'PPTX', 'TIF', 'TIFF', 'TXT', 'WMF', 'XHTML', 'XLS', 'XLSX', 'XML', 'ZIP']


def draw(label, band):
    px = [[0] * W for _ in range(H)]
    left, right, top, bottom, fold = 5, 26, 1, 30, 7
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x > right - fold + (y - top):  # the folded corner is cut away
                continue
            edge = x in (left, right) or y in (top, bottom) or x == right - fold + (y - top)
            px[y][x] = 1 if edge else 2
    for i in range(fold + 1):  # the fold itself
        px[top + i][right - fold] = 1
        px[top + fold][right - fold + i] = 1
    for y in range(16, 25):  # the band
        for x in range(2, 30):
            px[y][x] = BAND_INDEX[band]
    width = len(label) * 4 - 1
    x0, y0 = (W - width) // 2, 18
    for n, ch in enumerate(label):
        for dy, row in enumerate(FONT[ch]):
            for dx, cell in enumerate(row):
                if cell == '#':
                    px[y0 + dy][x0 + n * 4 + dx] = 3
    for y in range(4, 14, 2):  # text lines on the page
        for x in range(8, 20):
            if px[y][x] == 2:
                px[y][x] = 4
    return px


def gif(px):
    data = bytearray(b'GIF87a')
    data += W.to_bytes(2, 'little') + H.to_bytes(2, 'little') + bytes([0xF3, 0, 0])
    for r, g, b in COLOURS:
        data += bytes([r, g, b])
    data += b',' + bytes(4) + W.to_bytes(2, 'little') + H.to_bytes(2, 'little') + b'\x00'
    data.append(4)
    stream = lzw([v for row in px for v in row], 4)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b'\x00;'
    return bytes(data)


images = {}
for keys, label, band in ICONS:
    text = base64.b64encode(gif(draw(label, band))).decode()
    for k in keys:
        images[k] = text
assert sorted(images) == sorted(ORDER) and len(ORDER) == 52
print('/*\n * The built-in attachment icons: "KEY,base64 GIF" texts in table order.\n'
      ' * Made by make_file_icons.py; do not edit by hand.\n */')
for key in ORDER:
    text = images[key]
    print('    "%s,"' % key)
    for i in range(0, len(text), 100):
        print('    "%s"' % text[i:i + 100])
    print('    ,')
