"""GIF's variable-length LZW coder, shared by the scripts that draw the
built-in icons (file types, file hotspots, links)."""


def lzw(pixels, min_size):
    """Codes a sequence of colour indexes as a GIF image data stream,
    without the sub-block framing."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {(i,): i for i in range(clear)}
    size, nxt = min_size + 1, end + 1
    emit(clear, size)
    w = ()
    for p in pixels:
        wp = w + (p,)
        if wp in table:
            w = wp
            continue
        emit(table[w], size)
        if nxt < 4096:
            table[wp] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table = {(i,): i for i in range(clear)}
            size, nxt = min_size + 1, end + 1
        w = (p,)
    if w:
        emit(table[w], size)
    emit(end, size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif89a(rows, colours, symbols='.#-*', min_size=2):
    """A GIF89a of the picture rows: each character one pixel, its colour
    the index of the character in symbols; colour 0 is transparent. The
    palette has four colours."""
    width, height = len(rows[0]), len(rows)
    assert all(len(r) == width for r in rows) and len(colours) == 4
    pixels = [symbols.index(c) for row in rows for c in row]
    data = bytearray(b'GIF89a')
    data += width.to_bytes(2, 'little') + height.to_bytes(2, 'little') + bytes([0x81, 0, 0])
    for r, g, b in colours:
        data += bytes([r, g, b])
    data += b'\x21\xf9\x04\x01\x00\x00\x00\x00'  # colour 0 is transparent
    data += b',' + bytes(4) + width.to_bytes(2, 'little') + height.to_bytes(2, 'little') + b'\x00'
    data.append(min_size)
    stream = lzw(pixels, min_size)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b'\x00;'
    return bytes(data)
