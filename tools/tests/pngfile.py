"""PNG written and read with nothing but zlib, so the tests check the
tool's libpng output against an independent reader (non-interlaced,
8-bit gray or RGB, 16-bit gray)."""

import struct
import zlib

GRAY, RGB = 0, 2
_CHANNELS = {GRAY: 1, RGB: 3}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def encode(width, height, depth, colour, pixels, ihdr=None):
    """PNG bytes of rows of samples (big-endian for 16 bits); ihdr, if given,
    replaces the header's width and height, to make a header that lies."""
    stride = width * _CHANNELS[colour] * depth // 8
    raw = b"".join(b"\0" + pixels[r * stride:(r + 1) * stride] for r in range(height))
    w, h = ihdr or (width, height)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def decode(data):
    """(width, height, depth, colour, sample bytes) of a PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    width, height, depth, colour, _, _, interlace = header
    assert interlace == 0
    bpp = _CHANNELS[colour] * depth // 8
    stride = width * bpp
    raw = zlib.decompress(idat)
    out, prev = bytearray(), bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up, corner = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 255
        out += line
        prev = line
    return width, height, depth, colour, bytes(out)
