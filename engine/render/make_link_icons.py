#!/usr/bin/env python3
"""Writes link_icon_images.inc: the five built-in link icons (document,
view, database, anchor, broken link) as base64 texts of GIF89a images.

Each image has a fixed size in pixels and a fixed byte length, since the
DataImages= limit is compared with the length of its base64 text; the
bytes left over after the picture are filled with a comment extension.
Run it from this folder after changing a picture:
python3 make_link_icons.py > link_icon_images.inc
"""
import os
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from gif_lzw import lzw  # noqa: E402
import base64

# Palette: 0 white (transparent), 1 dark outline, 2 light fill, 3 accent.
COLOURS = [(255, 255, 255), (48, 48, 48), (230, 230, 200), (40, 90, 190)]

# name, picture rows ('.' 0, '#' 1, '-' 2, '*' 3), byte length of the GIF.
ICONS = [
    ('document', [
        '#######.....',
        '#-----##....',
        '#-----#-#...',
        '#-----####..',
        '#--------#..',
        '#-*****--#..',
        '#--------#..',
        '#-*****--#..',
        '#--------#..',
        '#-*****--#..',
        '#--------#..',
        '#-***----#..',
        '#--------#..',
        '##########..',
    ], 926),
    ('view', [
        '############',
        '#**********#',
        '############',
        '#----------#',
        '#-##-#####-#',
        '#----------#',
        '#-##-#####-#',
        '#----------#',
        '#-##-#####-#',
        '#----------#',
        '#-##-#####-#',
        '#----------#',
        '############',
        '............',
    ], 210),
    ('database', [
        '...######...',
        '.##------##.',
        '#----------#',
        '#*########*#',
        '#----------#',
        '#*########*#',
        '#----------#',
        '#*########*#',
        '#----------#',
        '.##------##.',
        '...######...',
    ], 97),
    ('anchor', [
        '#######.....',
        '#-----##....',
        '#-----#-#...',
        '#-----####..',
        '#--------#..',
        '#-****---#..',
        '#--------#..',
        '#-**-**--#..',
        '#--------#..',
        '#-****---#..',
        '#--------#..',
        '#--------#..',
        '#--------#..',
        '##########..',
    ], 114),
    ('broken link', [
        '.....................',
        '.....................',
        '..#######............',
        '..#-----##...........',
        '..#-----#-#..........',
        '..#-----####.........',
        '..#--------#.........',
        '..#-*****--#.........',
        '..#--------#.........',
        '..#-*****--#...*...*.',
        '..#--------#....*.*..',
        '..#-*****--#.....*...',
        '..#--------#....*.*..',
        '..#-***----#...*...*.',
        '..#--------#.........',
        '..##########.........',
        '.....................',
        '.....................',
        '.....................',
        '.....................',
        '.....................',
    ], 627),
]

MIN_CODE_SIZE = 2
COMMENT = b'Quillonex Plenimar link icon. '


def unlzw(data, count):
    """Decodes the stream again, to prove the encoder right."""
    clear, end = 1 << MIN_CODE_SIZE, (1 << MIN_CODE_SIZE) + 1
    pos, size, out = 0, MIN_CODE_SIZE + 1, []
    table, prev = None, None

    def read():
        nonlocal pos
        code = 0
        for i in range(size):
            if data[(pos + i) // 8] >> ((pos + i) % 8) & 1:
                code |= 1 << i
        pos += size
        return code

    while True:
        code = read()
        if code == clear:
            table, size, prev = [(i,) for i in range(clear)] + [None, None], MIN_CODE_SIZE + 1, None
            continue
        if code == end:
            break
        if prev is None:
            entry = table[code]
        else:
            entry = table[code] if code < len(table) else prev + prev[:1]
            table.append(prev + entry[:1])
        out.extend(entry)
        prev = entry
        if len(table) + 1 > (1 << size) and size < 12:
            size += 1
    assert len(out) == count
    return out


def comment_extension(room):
    """A comment extension of exactly room bytes (at least 3)."""
    assert room >= 3
    for blocks in range(0, room):
        text = room - 3 - blocks
        if (blocks == 0 and text == 0) or (blocks > 0 and blocks <= text <= 255 * blocks):
            break
    body = (COMMENT * (text // len(COMMENT) + 1))[:text]
    data, at = bytearray(b'\x21\xfe'), 0
    for i in range(blocks):
        n = text // blocks + (1 if i < text % blocks else 0)
        data.append(n)
        data += body[at:at + n]
        at += n
    data.append(0)
    assert len(data) == room
    return bytes(data)


def gif(rows, length):
    width, height = len(rows[0]), len(rows)
    assert all(len(r) == width for r in rows)
    pixels = ['.#-*'.index(c) for row in rows for c in row]
    head = bytearray(b'GIF89a')
    head += width.to_bytes(2, 'little') + height.to_bytes(2, 'little') + bytes([0x81, 0, 0])
    for r, g, b in COLOURS:
        head += bytes([r, g, b])
    # Colour 0 is transparent.
    head += b'\x21\xf9\x04\x01\x00\x00\x00\x00'
    image = bytearray(b',' + bytes(4) + width.to_bytes(2, 'little') + height.to_bytes(2, 'little') + b'\x00')
    image.append(MIN_CODE_SIZE)
    stream = lzw(pixels, MIN_CODE_SIZE)
    assert unlzw(stream, len(pixels)) == pixels
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        image.append(len(chunk))
        image += chunk
    image += b'\x00'
    room = length - len(head) - len(image) - 1
    data = bytes(head) + comment_extension(room) + bytes(image) + b';'
    assert len(data) == length
    return data


print('/*\n * The built-in link icons: base64 texts of GIF images, in the order\n'
      ' * document, view, database, anchor, broken link.\n'
      ' * Made by make_link_icons.py; do not edit by hand.\n */')
for name, rows, length in ICONS:
    text = base64.b64encode(gif(rows, length)).decode()
    print('    /* %s, %d x %d, %d bytes */' % (name, len(rows[0]), len(rows), length))
    for i in range(0, len(text), 100):
        print('    "%s"' % text[i:i + 100])
    print('    ,')
