#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the seed corpora of the reader fuzz targets, fuzz/corpus/raw_read/,
pgm_read/ and png_read/: small valid files and the files that broke the tool
(sizes that wrap or claim gigabytes, chunks that claim 2 GB, lies about the
data). The same seeds are replayed by the native suite and read by the
Windows tool under Wine (tools/tests/wine_test.py), so each is a whole file.
Plain Python, no packages; run from anywhere. The files are committed, so
this is needed only to add a seed."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME = 512 * 512 * 2


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def ramp(count, step=37, lo=-4096, span=8192):
    """count little-endian pixels of a repeating ramp (compresses well)."""
    return struct.pack("<%dh" % count, *[(i * step) % span + lo for i in range(count)])


# --- raw: the size is the header ------------------------------------------
def raw_seeds():
    frame = ramp(512 * 512)
    write("raw_read", "empty", b"")
    write("raw_read", "one_byte", b"\x01")
    write("raw_read", "short_1000", frame[:1000])
    write("raw_read", "one_frame", frame)
    write("raw_read", "frame_and_a_half", frame + frame[:FRAME // 2])
    # The first eight bytes claim a size: 2 frames, 2^40 frames, -1, the
    # largest int64, one byte short of 3 frames.
    for name, claimed in (("claims_two_frames", 2 * FRAME), ("claims_2e40_frames", FRAME << 40),
                          ("claims_minus_one", -1), ("claims_int64_max", 2**63 - 1),
                          ("claims_three_less_one", 3 * FRAME - 1)):
        write("raw_read", name, struct.pack("<q", claimed) + frame[8:4096])


# --- PGM ---------------------------------------------------------------------
def pgm(width, height, maxval, samples=b"", between=b"\n"):
    return b"P5" + between + b"%d %d" % (width, height) + between + b"%d\n" % maxval + samples


def pgm_seeds():
    big_endian = lambda values: struct.pack(">%dH" % len(values), *values)
    write("pgm_read", "tiny_8bit", pgm(3, 2, 255, bytes([0, 1, 2, 253, 254, 255])))
    write("pgm_read", "tiny_16bit_comments",
          pgm(3, 2, 65535, big_endian([0, 1, 32768, 32767, 65534, 65535]), between=b"\n# a comment\n"))
    write("pgm_read", "one_pixel_maxval_1", pgm(1, 1, 1, b"\x01"))
    write("pgm_read", "wide_600x3", pgm(600, 3, 4095, big_endian([i % 4096 for i in range(1800)])))
    write("pgm_read", "tall_2x600", pgm(2, 600, 255, bytes(i % 256 for i in range(1200))))
    write("pgm_read", "frame_8bit", pgm(512, 512, 255, bytes((i * 7) % 256 for i in range(512 * 512))))
    write("pgm_read", "frame_16bit", pgm(512, 512, 65535, big_endian([(i * 37) % 65536 for i in range(512 * 512)])))
    # What broke the tool: sizes that wrap in 32 bits or claim gigabytes.
    write("pgm_read", "claims_4096x1048576", pgm(4096, 1048576, 255))
    write("pgm_read", "claims_2e20_square", pgm(1 << 20, 1 << 20, 65535))
    write("pgm_read", "claims_65536_square_wraps", pgm(65536, 65536, 65535))
    write("pgm_read", "claims_16384_square", pgm(16384, 16384, 65535))
    write("pgm_read", "claims_16385_wide", pgm(16385, 1, 255, b"\0" * 16385))
    write("pgm_read", "digits_overflow", b"P5\n99999999999999999999 1\n255\n\0")
    write("pgm_read", "truncated_frame", pgm(512, 512, 65535, b"\x80\x00" * 2048))
    write("pgm_read", "over_maxval", pgm(2, 2, 1000, big_endian([0, 1000, 1001, 5])))
    write("pgm_read", "zero_width", pgm(0, 5, 255))
    write("pgm_read", "maxval_65536", pgm(1, 1, 65536, b"\0\0"))
    write("pgm_read", "ascii_p2", b"P2\n2 2\n255\n0 1 2 3\n")
    write("pgm_read", "comment_to_end", b"P5\n# no end")


# --- PNG ---------------------------------------------------------------------
def chunk(kind, data, length=None):
    n = len(data) if length is None else length
    return struct.pack(">I", n) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


# Adam7: (first row, first column, row step, column step) of each pass.
ADAM7 = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]


def scanlines(rows, depth):
    """Rows of samples as filter-0 scanlines."""
    fmt = ">%dH" if depth == 16 else "%dB"
    return b"".join(b"\0" + struct.pack(fmt % len(r), *r) for r in rows if r)


def png(width, height, depth, samples, colour=0, interlace=False, extra=b"", idat=None):
    """A PNG of samples (a list of rows), gray unless colour says otherwise."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1 if interlace else 0)
    if idat is None:
        if interlace:
            raw = b"".join(scanlines([row[x0::dx] for row in samples[y0::dy]], depth)
                           for y0, x0, dy, dx in ADAM7)
        else:
            raw = scanlines(samples, depth)
        idat = zlib.compress(raw, 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", idat)
            + chunk(b"IEND", b""))


def picture(width, height, top):
    return [[(x * 31 + y * 17) % top for x in range(width)] for y in range(height)]


def png_seeds():
    frame16 = picture(512, 512, 65536)
    write("png_read", "frame_16bit", png(512, 512, 16, frame16))
    write("png_read", "frame_8bit_interlaced", png(512, 512, 8, picture(512, 512, 256), interlace=True))
    write("png_read", "tiny_8bit", png(5, 3, 8, picture(5, 3, 256)))
    write("png_read", "tiny_16bit_interlaced", png(9, 7, 16, picture(9, 7, 65536), interlace=True))
    write("png_read", "wide_700x2_interlaced", png(700, 2, 8, picture(700, 2, 256), interlace=True))
    write("png_read", "one_pixel", png(1, 1, 16, [[12345]]))
    write("png_read", "with_text", png(5, 3, 8, picture(5, 3, 256), extra=chunk(b"tEXt", b"Comment\0hello")))
    # What broke the tool: a 74-byte file claiming 16384 x 16384, one whose
    # text chunk claims 2^31 - 1 bytes, a zlib stream that never ends.
    write("png_read", "claims_16384_square", png(16384, 16384, 16, None, idat=zlib.compress(b"\0" * 1000)))
    text_lie = struct.pack(">I", 2**31 - 1) + b"tEXtComment\0"
    write("png_read", "text_claims_2GB", png(512, 512, 8, None, idat=zlib.compress(b"\0" * 513 * 512), extra=text_lie))
    write("png_read", "claims_16385_wide", png(16385, 1, 8, [[0] * 16385]))
    write("png_read", "claims_512_has_256_rows", png(512, 512, 16, None, idat=zlib.compress(scanlines(frame16[:256], 16))))
    good = png(5, 3, 8, picture(5, 3, 256))
    write("png_read", "ihdr_crc", good[:29] + bytes([good[29] ^ 1]) + good[30:])
    write("png_read", "cut_in_half", png(512, 512, 16, frame16)[:2000])
    write("png_read", "rgb", png(2, 2, 8, None, colour=2, idat=zlib.compress(b"\0" + b"\0" * 6 + b"\0" + b"\0" * 6)))
    write("png_read", "gray_1bit", png(8, 1, 1, None, idat=zlib.compress(b"\0\xaa")))
    write("png_read", "no_idat", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0)) + chunk(b"IEND", b""))
    write("png_read", "signature_only", b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    raw_seeds()
    pgm_seeds()
    png_seeds()
