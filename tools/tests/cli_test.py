# SPDX-License-Identifier: BSD-3-Clause
"""Tests of the veldarin tool as a user runs it: bad input (sizes that lie,
special files, outputs that cannot be written, each under a memory limit),
the temporary output (planted names, long names, modes, signals),
descriptors and I/O errors, the readers on the fuzz seeds, round trips,
results against direct calls of the exports, sequences, previews, the demo.

Run: VELDARIN_TOOL=.../veldarin VELDARIN_LIBRARY=.../libveldarin.so \
     PYTHONPATH=python python3 cli_test.py
"""

import html
import io
import os
import re
import resource
import shlex
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import numpy as np
import png

import veldarin as v
from terminal import run_on_terminal

TOOL = os.environ["VELDARIN_TOOL"]
RNG = np.random.default_rng(7)
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus")
# The address space the tool runs in where a test says so: its libraries
# (about 20 MB) and a few frames, far from what any picture held whole takes.
MEMORY_LIMIT = 64 << 20


def random_frame(lo=v.PIX_MIN, hi=v.PIX_MAX):
    f = RNG.integers(lo, hi + 1, size=(512, 512)).astype(np.int16)
    f[RNG.random((512, 512)) < 0.02] = v.BLANK
    return f


def limits(memory=None, files=None, file_size=None, umask=None):
    """What the child sets up before it runs the tool: the three signals at
    their defaults (whatever the test runner ignores), and any limits."""
    def apply():
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_DFL)
        if memory is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        if files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
        if file_size is not None:
            # A write past the limit fails with EFBIG instead of a signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
        if umask is not None:
            os.umask(umask)
    return apply


def run(args, cwd, stderr=subprocess.PIPE, timeout=120, **limit):
    return subprocess.run([TOOL] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=stderr, text=True, timeout=timeout,
                          preexec_fn=limits(**limit))


def raw_bytes(frame):
    return frame.astype("<i2").tobytes()


def read_raw(path):
    return np.fromfile(path, dtype="<i2").reshape(-1, 512, 512)


def first_difference(got, want):
    """None when the byte strings are equal, else where they part: a short
    message, not a diff of half a megabyte."""
    if got == want:
        return None
    at = next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))
    return "differ at byte %d of %d and %d" % (at, len(got), len(want))


def pgm(width, height, maxval, samples):
    return b"P5\n%d %d\n%d\n" % (width, height, maxval) + samples


GRAY, RGB = "gray", "RGB"


def png_bytes(samples, bitdepth):
    """A PNG of an (h, w) gray or (h, w, 3) RGB array of samples."""
    height, width = samples.shape[:2]
    out = io.BytesIO()
    png.Writer(width, height, greyscale=samples.ndim == 2, bitdepth=bitdepth).write(
        out, samples.reshape(height, -1))
    return out.getvalue()


def read_png(data):
    """(GRAY or RGB, bit depth, samples) of a PNG, the samples an (h, w) or
    (h, w, 3) array; any other kind of PNG fails."""
    width, height, rows, info = png.Reader(bytes=data).read()
    kind = {(True, 1): GRAY, (False, 3): RGB}.get((info["greyscale"], info["planes"]))
    assert kind is not None and "palette" not in info, info
    shape = (height, width) if kind == GRAY else (height, width, 3)
    return kind, info["bitdepth"], np.array(list(rows)).reshape(shape)


def png_chunk(kind, data, length=None):
    return (struct.pack(">I", len(data) if length is None else length) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data)))


ADAM7 = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2), (1, 0, 2, 1)]


def png_file(samples, depth, interlace=False, idat=None, before_idat=b"", size=None):
    """A gray PNG of an (h, w) array made here (fast for large pictures):
    filter 0, Adam7 if asked; idat and size, if given, replace the data and
    the size that the header claims."""
    height, width = samples.shape if size is None else size[::-1]
    if idat is None:
        dtype = ">u2" if depth == 16 else "u1"
        parts = [samples[y0::dy, x0::dx] for y0, x0, dy, dx in ADAM7] if interlace else [samples]
        raw = b"".join(np.concatenate([np.zeros((p.shape[0], 1), np.uint8),
                                       p.astype(dtype).view(np.uint8).reshape(p.shape[0], -1)], axis=1).tobytes()
                       for p in parts if p.size)
        idat = zlib.compress(raw, 1)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, 0, 0, 0, 1 if interlace else 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + before_idat + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


def pattern(width, height, top):
    y, x = np.mgrid[0:height, 0:width]
    return (x * 31 + y * 17) % top


def fitted(samples, depth):
    """The frame the tool makes of a picture with --pad."""
    frame = np.full((512, 512), v.BLANK, np.int16)
    part = samples[:512, :512].astype(np.int32)
    frame[:part.shape[0], :part.shape[1]] = part - 32768 if depth == 16 else part * 32 - 4096
    return frame


def with_ihdr_size(data, width, height):
    """The PNG with its header claiming another size, the header's CRC made
    good so that only the size lies."""
    assert data[12:16] == b"IHDR"
    ihdr = b"IHDR" + struct.pack(">II", width, height) + data[24:29]
    return data[:12] + ihdr + struct.pack(">I", zlib.crc32(ihdr)) + data[33:]


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        self.a = random_frame()
        self.b = random_frame()
        self.write("a.raw", raw_bytes(self.a))
        self.write("b.raw", raw_bytes(self.b))

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def ok(self, args):
        r = run(args, self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r


class BadInputTest(ToolTestCase):
    def test_each_fault_is_one_line_a_code_and_no_file(self):
        frame = raw_bytes(self.a)
        samples16 = (self.a.astype(np.int32) + 32768).astype(np.uint16)
        png16 = png_bytes(samples16, 16)
        self.write("empty.raw", b"")
        self.write("short.raw", frame[:1000])
        self.write("one-and-a-half.raw", frame + frame[:262144])
        self.write("small.pgm", pgm(256, 256, 65535, bytes(256 * 256 * 2)))
        self.write("lies.pgm", pgm(512, 512, 65535, frame[:4096]))
        self.write("garbled.pgm", b"P5\n512 x\n65535\n" + frame)
        self.write("ascii.pgm", b"P2\n512 512\n65535\n0 0 0\n")
        self.write("over.pgm", pgm(512, 512, 1000, b"\xff\xff" * 262144))
        self.write("wide.png", png_bytes(np.zeros((512, 600), np.uint16), 16))
        self.write("cut.png", png16[:len(png16) // 2])
        self.write("lies.png", with_ihdr_size(png_bytes(samples16[:256], 16), 512, 512))
        self.write("crc.png", png16[:29] + bytes([png16[29] ^ 1]) + png16[30:])
        self.write("colour.png", png_bytes(np.zeros((512, 512, 3), np.uint8), 8))
        self.write("seq.raw", frame * 2)
        os.mkdir(self.path("folder.raw"))
        os.mkdir(self.path("taken.raw"))
        os.mkdir(self.path("taken.png"))
        # Sizes that wrap in 32 bits or claim gigabytes: refused on what the
        # command takes and on the file's real size, before any allocation
        # (the whole table runs in MEMORY_LIMIT).
        self.write("wraps.pgm", b"P5\n4096 1048576\n255\n")
        self.write("square.pgm", b"P5\n1048576 1048576\n65535\n")
        self.write("wraps16.pgm", b"P5\n65536 65536\n65535\n")
        self.write("claims.pgm", b"P5\n16384 16384\n65535\n")
        self.write("digits.pgm", b"P5\n99999999999999999999 1\n255\n\0")
        self.write("huge.png", png_file(None, 16, idat=zlib.compress(bytes(1000)), size=(16384, 16384)))
        self.write("text.png", png_file(np.zeros((512, 512), np.uint8), 8,
                                        before_idat=struct.pack(">I", 2**31 - 1) + b"tEXtComment\0"))
        self.write("wider.png", png_file(np.zeros((1, 16385), np.uint8), 8))
        # Special files, which must not block.
        for name in ("fifo.raw", "fifo.pgm", "fifo.png"):
            os.mkfifo(self.path(name))
        os.symlink("/dev/zero", self.path("zero.raw"))
        cases = [
            # arguments, exit code, message
            (["rotate", "missing.raw", "-o", "out.raw"], 1, "missing.raw: cannot open: No such file or directory"),
            (["rotate", "folder.raw", "-o", "out.raw"], 1, "folder.raw: not a regular file"),
            (["mirror", "empty.raw", "-o", "out.raw"], 1, "empty.raw: empty file"),
            (["mirror", "short.raw", "-o", "out.raw"], 1, "short.raw: truncated raw: 1000 bytes"),
            (["mirror", "one-and-a-half.raw", "-o", "out.raw"], 1, "one-and-a-half.raw: truncated raw"),
            (["rotate", "small.pgm", "-o", "out.raw"], 1, "small.pgm: image is 256 x 256, need 512 x 512"),
            (["rotate", "lies.pgm", "-o", "out.raw"], 1, "lies.pgm: truncated PGM"),
            (["rotate", "garbled.pgm", "-o", "out.raw"], 1, "garbled.pgm: bad PGM header"),
            (["rotate", "ascii.pgm", "-o", "out.raw"], 1, "ascii.pgm: not a binary PGM"),
            (["rotate", "over.pgm", "-o", "out.raw"], 1, "over.pgm: PGM sample 65535 exceeds its maxval 1000"),
            (["rotate", "wide.png", "-o", "out.raw"], 1, "wide.png: image is 600 x 512"),
            (["rotate", "cut.png", "-o", "out.raw"], 1, "cut.png: bad PNG"),
            (["rotate", "lies.png", "-o", "out.raw"], 1, "lies.png: bad PNG"),
            (["rotate", "crc.png", "-o", "out.raw"], 1, "crc.png: bad PNG"),
            (["rotate", "colour.png", "-o", "out.raw"], 1, "colour.png: PNG is not grayscale"),
            (["sub", "a.raw", "short.raw", "-o", "out.raw"], 1, "short.raw: truncated raw"),
            (["rotate", "seq.raw", "-o", "out.png"], 1, "out.png: a sequence of 2 frames is written only as .raw"),
            (["rotate", "a.raw", "-o", "out.tiff"], 1, "out.tiff: unknown format"),
            # an output replaces a file, nothing else, and is checked first
            (["rotate", "a.raw", "-o", "taken.raw"], 1,
             "taken.raw: not a regular file (a folder); an output replaces a file whole"),
            (["rotate", "seq.raw", "-o", "taken.raw"], 1, "taken.raw: not a regular file (a folder)"),
            (["rotate", "a.raw", "-o", "nowhere/out.raw"], 1, "nowhere/out.raw: cannot write: No such file or directory"),
            # sizes: the 32-bit wrap, gigabytes claimed, checked before allocating
            (["info", "--pad", "wraps.pgm"], 1,
             "wraps.pgm: image is 4096 x 1048576, larger than --pad takes (16384 x 16384)"),
            (["rotate", "wraps.pgm", "-o", "out.raw"], 1, "wraps.pgm: image is 4096 x 1048576, need 512 x 512"),
            (["info", "--pad", "square.pgm"], 1, "square.pgm: image is 1048576 x 1048576, larger than --pad takes"),
            (["info", "--pad", "wraps16.pgm"], 1, "wraps16.pgm: image is 65536 x 65536, larger than --pad takes"),
            (["info", "--pad", "claims.pgm"], 1,
             "claims.pgm: truncated PGM: header promises 536870912 bytes of samples, file has 0"),
            (["info", "digits.pgm"], 1, "digits.pgm: bad PGM header"),
            (["info", "huge.png"], 1, "huge.png: image is 16384 x 16384, need 512 x 512"),
            (["info", "--pad", "huge.png"], 1, "huge.png: bad PNG: Not enough image data"),
            (["info", "text.png"], 1, "text.png: bad PNG"),
            (["info", "--pad", "wider.png"], 1, "wider.png: image is 16385 x 1, larger than --pad takes"),
            # special files, as any input, refused before they are read
            (["rotate", "fifo.raw", "-o", "out.raw"], 1, "fifo.raw: not a regular file (a FIFO)"),
            (["sub", "a.raw", "fifo.pgm", "-o", "out.raw"], 1, "fifo.pgm: not a regular file (a FIFO)"),
            (["rotate", "+", "avg", "--with", "fifo.png", "a.raw", "-o", "out.raw"], 1, "fifo.png: not a regular file"),
            (["info", "fifo.raw", "a.raw"], 1, "fifo.raw: not a regular file"),
            (["preview", "fifo.pgm", "-o", "p.png"], 1, "fifo.pgm: not a regular file"),
            (["info", "zero.raw"], 1, "zero.raw: not a regular file (a device)"),
            (["rotate", "a.raw", "-o", "fifo.raw"], 1, "fifo.raw: not a regular file (a device or FIFO)"),
            (["rotate", "a.raw", "-o", "zero.raw"], 1, "zero.raw: not a regular file (a device or FIFO)"),
            # every output checked before any is written
            (["rotate", "a.raw", "-o", "x.raw", "--preview", "nowhere/p.png"], 1,
             "nowhere/p.png: cannot write: No such file or directory"),
            (["rotate", "a.raw", "-o", "x.raw", "--preview", "p.raw"], 1, "p.raw: a preview is a .png picture"),
            (["rotate", "a.raw", "-o", "x.raw", "--preview", "taken.png"], 1, "taken.png: not a regular file (a folder)"),
            (["rotate", "a.raw", "-o", "x.png", "--preview", "x.png"], 1, "x.png: is also the output (-o)"),
            (["rotate", "a.raw", "-o", "x.png", "--preview", "./x.png"], 1, "./x.png: is also the output (-o)"),
            (["mirror", "--pad", "wide.png", "-o", "x.raw", "--preview", "wide.png"], 1, "wide.png: is also an input"),
            (["rotate", "a.tiff", "-o", "out.raw"], 1, "a.tiff: unknown format"),
            (["rotate", "a.raw", "-o", "a.raw"], 1, "a.raw: is also an input; --overwrite-input"),
            (["sub", "b.raw", "a.raw", "-o", "a.raw"], 1, "a.raw: is also an input"),
            (["rotate", "a.raw", "-o", "out.raw", "--frobnicate"], 2, "unknown option --frobnicate"),
            (["twist", "a.raw", "-o", "out.raw"], 2, "unknown command 'twist'"),
            (["smooth", "--level", "6", "a.raw", "-o", "out.raw"], 2, "--level: 6 is outside 0 .. 5"),
            (["sharpen", "--level", "high", "a.raw", "-o", "out.raw"], 2, "--level: 'high' is not a whole number"),
            (["smooth", "a.raw", "-o", "out.raw"], 2, "smooth needs --level"),
            (["rotate", "--level", "2", "a.raw", "-o", "out.raw"], 2, "--level does not apply to rotate"),
            (["move", "--dx", "513", "a.raw", "-o", "out.raw"], 2, "--dx: 513 is outside -512 .. 512"),
            (["sub", "a.raw", "-o", "out.raw"], 2, "sub needs a second frame"),
            (["rotate", "a.raw"], 2, "no output file"),
            (["preview", "a.raw", "--window", "5,1", "-o", "out.png"], 2, "--window: LO must be below HI"),
        ]
        self.assert_faults(cases)

    def test_each_command_line_fault_is_named(self):
        cases = [
            # arguments, message; every one exits 2
            (["rotate", "a.raw", "-o"], "-o needs a value"),
            (["rotate", "a.raw", "+", "-o", "out.raw"], "'+' must be followed by an operation"),
            (["rotate", "a.raw", "+", "twist", "-o", "out.raw"], "'+' must be followed by an operation"),
            (["rotate", "+", "+", "mirror", "a.raw", "-o", "out.raw"], "'+' must be followed by an operation"),
            (["rotate", "a.raw", "-o", "out.raw", "+"], "'+' must be followed by an operation"),
            (["info", "a.raw", "+", "rotate"], "'+' chains operations, not other commands"),
            (["smooth", "a.raw", "+", "rotate", "-o", "out.raw"], "smooth needs --level 0 .. 5"),
            (["rotate", "+", "sharpen", "a.raw", "-o", "out.raw"], "sharpen needs --level 0 .. 5"),
            (["sub", "a.raw", "b.raw", "+", "avg", "-o", "out.raw"],
             "avg needs a second frame: A B, or --with FILE"),
            (["rotate", "+", "avg", "a.raw", "-o", "out.raw"], "avg needs a second frame"),
            (["rotate", "a.raw", "b.raw", "-o", "out.raw"], "expected 1 input file(s), got 2"),
            (["sub", "--with", "b.raw", "a.raw", "b.raw", "-o", "out.raw"], "expected 1 input file(s), got 2"),
            (["sub", "a.raw", "b.raw", "a.raw", "-o", "out.raw"], "expected 2 input file(s), got 3"),
            (["rotate", "-o", "out.raw"], "no input file"),
            (["info"], "info: no input file"),
            (["info", "a.raw", "-o", "out.raw"], "info writes no file; it prints"),
            (["info", "a.raw", "--preview", "out.png"], "info writes no file; it prints"),
            (["preview", "a.raw", "b.raw", "-o", "out.png"], "preview takes one input file"),
            (["preview", "a.raw"], "preview: name the picture with -o FILE.png"),
            (["preview", "a.raw", "-o", "out.png", "--preview", "p.png"],
             "preview: name the picture with -o FILE.png"),
            (["demo", "a.raw"], "demo takes no input file"),
            (["rotate", "--out", "d", "a.raw", "-o", "out.raw"],
             "--out belongs to demo; use -o for an output file"),
            (["info", "--dx", "1", "a.raw"], "--dx does not apply to info"),
            (["--help", "--dy", "1"], "--dy does not apply to --help"),
            (["rotate", "--dy", "2", "a.raw", "-o", "out.raw"], "--dy does not apply to rotate"),
            (["smooth", "--level", "1", "--dx", "2", "a.raw", "-o", "out.raw"], "--dx does not apply to smooth"),
            (["mirror", "--with", "b.raw", "a.raw", "-o", "out.raw"], "--with does not apply to mirror"),
            (["move", "a.raw", "+", "mirror", "--dx", "1", "-o", "out.raw"], "--dx does not apply to mirror"),
            (["rotate", "+", "sub", "--level", "1", "a.raw", "b.raw", "-o", "out.raw"],
             "--level does not apply to sub"),
            (["preview", "--level", "2", "a.raw", "-o", "out.png"], "--level does not apply to preview"),
            (["move", "--dx=", "a.raw", "-o", "out.raw"], "--dx: '' is not a whole number"),
            (["move", "--dy", "99999999999999999999", "a.raw", "-o", "out.raw"],
             "--dy: '99999999999999999999' is not a whole number"),
            (["avg", "--dy=-513", "a.raw", "b.raw", "-o", "out.raw"], "--dy: -513 is outside -512 .. 512"),
            (["preview", "a.raw", "--window", "5", "-o", "out.png"], "--window: '5' is not LO,HI"),
            (["preview", "a.raw", "--window", "1,x", "-o", "out.png"], "--window: 'x' is not a whole number"),
            (["rotate", "--threads", "0", "a.raw", "-o", "out.raw"], "--threads: 0 is outside 1 .. 1024"),
            (["rotate", "--pad=yes", "a.raw", "-o", "out.raw"], "unknown option --pad"),
            (["-x"], "unknown command '-x' (veldarin --help lists them)"),
            (["+", "rotate", "a.raw", "-o", "out.raw"], "unknown command '+'"),
        ]
        self.assert_faults([(args, 2, message) for args, message in cases])

    def assert_faults(self, cases):
        """Each case fails with its code and a one-line message, prints
        nothing on stdout and leaves the folder as it was, in MEMORY_LIMIT
        and without waiting on anything."""
        before = set(os.listdir(self.dir))
        keep = self.read("a.raw")
        for args, code, message in cases:
            with self.subTest(args=" ".join(args)):
                r = run(args, self.dir, timeout=30, memory=MEMORY_LIMIT)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn("veldarin: " + message, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(set(os.listdir(self.dir)), before)
        self.assertEqual(self.read("a.raw"), keep)

    def test_overwriting_an_input_on_purpose(self):
        self.ok(["mirror", "a.raw", "-o", "a.raw", "--overwrite-input"])
        np.testing.assert_array_equal(read_raw(self.path("a.raw"))[0], v.mirror(self.a))
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.raw", "b.raw"])


class LargePictureTest(ToolTestCase):
    def test_pad_reads_large_pictures_a_row_at_a_time(self):
        """Each picture held whole would take 64 MB or more; the tool reads
        it in MEMORY_LIMIT and keeps the top left 512 x 512."""
        wide16 = pattern(8192, 2048, 65536)
        wide8 = pattern(16384, 2048, 256)
        cases = [
            ("wide16.pgm", pgm(8192, 2048, 65535, wide16.astype(">u2").tobytes()), wide16, 16),
            ("wide8.pgm", pgm(16384, 2048, 255, wide8.astype(np.uint8).tobytes()), wide8, 8),
            ("wide16.png", png_file(pattern(16384, 2048, 65536), 16), pattern(16384, 2048, 65536), 16),
            ("tall8i.png", png_file(pattern(2000, 16384, 256), 8, interlace=True), pattern(2000, 16384, 256), 8),
        ]
        for name, data, samples, depth in cases:
            with self.subTest(name=name):
                self.write(name, data)
                r = run(["mirror", "+", "mirror", "--pad", name, "-o", "out.raw"], self.dir, memory=MEMORY_LIMIT)
                self.assertEqual(r.returncode, 0, r.stderr)
                np.testing.assert_array_equal(read_raw(self.path("out.raw"))[0], fitted(samples, depth))
                os.remove(self.path(name))

    def test_interlaced_pngs_of_any_size(self):
        for width, height in ((1, 1), (5, 3), (9, 600), (700, 300), (512, 512)):
            for depth in (8, 16):
                with self.subTest(size=(width, height), depth=depth):
                    samples = RNG.integers(0, 2**depth, size=(height, width))
                    out = io.BytesIO()
                    png.Writer(width, height, greyscale=True, bitdepth=depth, interlace=True).write(
                        out, samples.tolist())
                    self.write("i.png", out.getvalue())
                    self.ok(["mirror", "+", "mirror", "--pad", "i.png", "-o", "i.raw"])
                    np.testing.assert_array_equal(read_raw(self.path("i.raw"))[0], fitted(samples, depth))


class FuzzSeedTest(ToolTestCase):
    """The readers' fuzz seeds (fuzz/corpus/*_read) through the tool: each
    ends with a clean one-line error or with a frame, in MEMORY_LIMIT."""
    KINDS = {"raw_read": ".raw", "pgm_read": ".pgm", "png_read": ".png"}

    def test_each_seed_reads_or_fails_in_one_line(self):
        seen = 0
        for kind, ext in self.KINDS.items():
            folder = os.path.join(CORPUS, kind)
            for seed in sorted(os.listdir(folder)):
                with open(os.path.join(folder, seed), "rb") as f:
                    self.write("seed" + ext, f.read())
                for pad in ([], ["--pad"]):
                    with self.subTest(seed=kind + "/" + seed, pad=pad):
                        r = run(["info"] + pad + ["seed" + ext], self.dir, timeout=30, memory=MEMORY_LIMIT)
                        if r.returncode == 0:
                            self.assertEqual(r.stderr, "")
                            self.assertRegex(r.stdout, r"^(seed\.\w+: (frame \d+ of \d+: )?512 x 512, min -?\d+, "
                                                       r"max -?\d+, blank \d+, crc32 [0-9a-f]{8}\n)+$")
                        else:
                            self.assertEqual(r.returncode, 1, r.stderr)
                            self.assertRegex(r.stderr, r"^veldarin: seed\.\w+: [^\n]+\n$")
                            self.assertEqual(r.stdout, "")
                seen += 1
        self.assertGreater(seen, 30)


class OutputFileTest(ToolTestCase):
    """The temporary output: created exclusively under a short random name
    in the output's folder, never through a planted name, with the mode of
    what it replaces."""
    # One frame in each format, a sequence, a preview; OUT is the output.
    COMMANDS = [
        ["mirror", "a.raw", "-o", "OUT.raw"],
        ["mirror", "a.raw", "-o", "OUT.png"],
        ["mirror", "a.raw", "-o", "OUT.pgm"],
        ["mirror", "--threads", "2", "s.raw", "-o", "OUT.raw"],
        ["preview", "a.raw", "-o", "OUT.png"],
        ["mirror", "a.raw", "-o", "x.raw", "--preview", "OUT.png"],
    ]

    def setUp(self):
        super().setUp()
        self.write("s.raw", raw_bytes(self.a) * 3)

    @staticmethod
    def named(command, out):
        args = [a.replace("OUT", out) for a in command]
        return args, next(a for a in args if a.startswith(out))

    def test_planted_names_are_never_followed(self):
        """The old name was OUT.tmp-<pid>: links planted under the next few
        hundred pids' names, to a file the user can write, stay as they are,
        and so does the file."""
        self.write("victim.raw", b"keep me")
        for command in self.COMMANDS:
            with self.subTest(command=" ".join(command)):
                args, output = self.named(command, "out")
                with open("/proc/sys/kernel/ns_last_pid") as f:
                    last = int(f.read())
                planted = ["%s.tmp-%d" % (output, pid) for pid in range(last + 1, last + 400)]
                for name in planted:
                    os.symlink("victim.raw", self.path(name))
                before = set(os.listdir(self.dir))
                self.ok(args)
                self.assertEqual(self.read("victim.raw"), b"keep me")
                made = {output} | ({"x.raw"} & set(args))
                self.assertEqual(set(os.listdir(self.dir)) - before, made)
                for name in planted:
                    self.assertEqual(os.readlink(self.path(name)), "victim.raw")
                    os.remove(self.path(name))
                for name in made:
                    os.remove(self.path(name))

    def test_any_name_the_file_system_takes(self):
        for length in (246, 250, 255):
            for command in self.COMMANDS:
                with self.subTest(length=length, command=" ".join(command)):
                    ext = os.path.splitext(next(a for a in command if a.startswith("OUT")))[1]
                    args, output = self.named(command, "n" * (length - len(ext)))
                    self.assertEqual(len(output), length)
                    self.ok(args)
                    self.assertTrue(os.path.isfile(self.path(output)))
                    os.remove(self.path(output))

    def test_a_replaced_output_keeps_its_mode_a_new_one_gets_the_umask(self):
        cases = [
            # mode of the file replaced (None: a new file), umask, mode after
            (0o600, 0o022, 0o600),
            (0o640, 0o022, 0o640),
            (0o604, 0o077, 0o604),
            (0o666, 0o077, 0o666),
            (None, 0o022, 0o644),
            (None, 0o077, 0o600),
            (None, 0o002, 0o664),
        ]
        for mode, umask, want in cases:
            for command in self.COMMANDS:
                with self.subTest(mode=mode and oct(mode), umask=oct(umask), command=" ".join(command)):
                    args, output = self.named(command, "out")
                    if mode is not None:
                        self.write(output, b"old")
                        os.chmod(self.path(output), mode)
                    r = run(args, self.dir, umask=umask)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(oct(os.stat(self.path(output)).st_mode & 0o7777), oct(want))
                    os.remove(self.path(output))


class SignalTest(ToolTestCase):
    # Long enough to be caught at work: 128 frames, 16 steps each, one thread.
    SLOW = ["smooth", "--level", "5"] + ["+", "smooth", "--level", "5"] * 15 + ["--threads", "1", "s.raw", "-o", "out.raw"]

    def test_a_signal_removes_the_temporary_file_and_keeps_the_output(self):
        self.write("s.raw", raw_bytes(self.a) * 128)
        self.write("out.raw", b"the output from before")
        names = []
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                before = set(os.listdir(self.dir))
                p = subprocess.Popen([TOOL] + self.SLOW, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=limits())
                try:
                    new = wait_for_new_files(self.dir, before, p)
                    self.assertTrue(new, "the tool ended before it made a temporary file")
                    p.send_signal(sig)
                    self.assertEqual(p.wait(timeout=60), -sig)
                finally:
                    p.kill()
                    p.wait()
                self.assertEqual(set(os.listdir(self.dir)), before)
                self.assertEqual(self.read("out.raw"), b"the output from before")
                names += new
        # Short, random, in the output's folder: no name twice, no pid.
        for name in names:
            self.assertRegex(name, r"^\.veldarin-[a-z0-9]{12}$")
        self.assertEqual(len(set(names)), 3)


def wait_for_new_files(folder, before, process, seconds=60):
    """The names that appear in folder while process runs, once some do."""
    end = time.monotonic() + seconds
    while time.monotonic() < end and process.poll() is None:
        new = set(os.listdir(folder)) - before
        if new:
            return sorted(new)
        time.sleep(0.002)
    return []


class DescriptorTest(ToolTestCase):
    def test_threads_share_one_descriptor_per_file(self):
        cases = [
            # frames, --threads, descriptor limit
            (8, 8, 12),
            (64, 1024, 32),
        ]
        for frames, threads, files in cases:
            with self.subTest(frames=frames, threads=threads, files=files):
                seq = [random_frame() for _ in range(frames)]
                self.write("s.raw", b"".join(raw_bytes(f) for f in seq))
                r = run(["mirror", "--threads", str(threads), "s.raw", "-o", "o.raw"], self.dir, files=files)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = read_raw(self.path("o.raw"))
                for i, f in enumerate(seq):
                    np.testing.assert_array_equal(got[i], v.mirror(f))

    def test_every_io_error_says_why(self):
        self.write("s.raw", raw_bytes(self.a) * 3)
        cases = [
            # arguments, file size limit, message
            (["mirror", "--threads", "1", "s.raw", "-o", "out.raw"], 1 << 20,
             "out.raw: cannot write frame 2: File too large"),
            (["mirror", "a.raw", "-o", "out.raw"], 65536, "out.raw: cannot write frame 0: File too large"),
            (["mirror", "a.raw", "-o", "out.png"], 65536, "out.png: cannot write: File too large"),
            (["mirror", "a.raw", "-o", "out.pgm"], 65536, "out.pgm: cannot write: File too large"),
            (["preview", "a.raw", "-o", "p.png"], 1000, "p.png: cannot write: File too large"),
        ]
        before = set(os.listdir(self.dir))
        for args, limit, message in cases:
            with self.subTest(args=" ".join(args)):
                r = run(args, self.dir, file_size=limit)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr, "veldarin: " + message + "\n")
                self.assertEqual(set(os.listdir(self.dir)), before)


class UsageTest(ToolTestCase):
    OPERATIONS = {"move", "rotate", "mirror", "sub", "avg", "smooth", "sharpen"}

    def test_help_fits_a_terminal_and_goes_where_asked(self):
        usage = self.ok(["--help"]).stdout
        self.assertTrue(usage.startswith("usage: veldarin COMMAND"), usage)
        for line in usage.splitlines():
            self.assertLess(len(line), 80, line)
        for args in (["-h"], ["help"]):
            self.assertEqual(self.ok(args).stdout, usage)
        # without a command it is a usage fault: the text on stderr, code 2
        r = run([], self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", usage))
        self.assertRegex(self.ok(["--version"]).stdout, r"^veldarin \d+\.\d+\.\d+\n$")

    def test_each_operation_runs_as_its_help_line_shows(self):
        usage = self.ok(["--help"]).stdout
        section = usage.split("\noperations", 1)[1].split("\nother commands", 1)[0]
        names = {"IN": "a.raw", "A": "a.raw", "B": "b.raw", "OUT": "out.raw", "N": "1"}
        shown = set()
        for line in section.splitlines()[1:]:
            synopsis = re.split(r"\s{2,}", line.strip())[0]
            words = synopsis.replace("[", "").replace("]", "").split()
            if words[0] not in self.OPERATIONS:
                continue
            shown.add(words[0])
            with self.subTest(line=line):
                self.ok([names.get(w, w) for w in words])
                self.assertEqual(os.path.getsize(self.path("out.raw")), 512 * 512 * 2)
                os.remove(self.path("out.raw"))
        self.assertEqual(shown, self.OPERATIONS)


class RoundTripTest(ToolTestCase):
    def test_raw_png_pgm_raw_keep_every_value(self):
        every = np.arange(-32768, 32768, dtype=np.int32)
        full = np.resize(RNG.permutation(every), (512, 512)).astype(np.int16)
        self.write("full.raw", raw_bytes(full))
        for chain in (["full.raw", "x.png", "back.raw"],
                      ["full.raw", "x.pgm", "back.raw"],
                      ["full.raw", "x.png", "y.pgm", "back.raw"]):
            with self.subTest(chain=chain):
                # rotate four times: a whole turn, through each format
                for src, dst in zip(chain, chain[1:]):
                    self.ok(["rotate", "+", "rotate", "+", "rotate", "+", "rotate", src, "-o", dst])
                self.assertIsNone(first_difference(self.read("back.raw"), self.read("full.raw")))

    def test_files_hold_pixel_plus_32768(self):
        self.ok(["mirror", "a.raw", "-o", "m.png"])
        self.ok(["mirror", "a.raw", "-o", "m.pgm"])
        want = (v.mirror(self.a).astype(np.int32) + 32768).astype(">u2")
        kind, depth, samples = read_png(self.read("m.png"))
        self.assertEqual((kind, depth, samples.shape), (GRAY, 16, (512, 512)))
        np.testing.assert_array_equal(samples, want)
        self.assertIsNone(first_difference(self.read("m.pgm"), pgm(512, 512, 65535, want.tobytes())))

    def test_eight_bit_files_span_the_clamp_range(self):
        samples = RNG.integers(0, 256, size=(512, 512)).astype(np.uint8)
        want = samples.astype(np.int16) * 32 - 4096
        self.write("g.png", png_bytes(samples, 8))
        self.write("g.pgm", pgm(512, 512, 255, samples.tobytes()))
        for name in ("g.png", "g.pgm"):
            with self.subTest(name=name):
                self.ok(["mirror", "+", "mirror", name, "-o", "g.raw"])
                np.testing.assert_array_equal(read_raw(self.path("g.raw"))[0], want)

    def test_pad_places_the_picture_top_left_and_blanks_the_rest(self):
        pic = RNG.integers(0, 65536, size=(300, 600)).astype(">u2")
        self.write("p.pgm", pgm(600, 300, 65535, pic.tobytes()))
        self.ok(["mirror", "+", "mirror", "--pad", "p.pgm", "-o", "p.raw"])
        got = read_raw(self.path("p.raw"))[0]
        np.testing.assert_array_equal(got[:300], (pic[:, :512].astype(np.int32) - 32768))
        self.assertTrue((got[300:] == v.BLANK).all())


class OperationTest(ToolTestCase):
    def test_each_operation_gives_what_the_export_gives(self):
        a, b = self.a, self.b
        cases = [
            (["move", "--dx", "-7", "--dy", "12", "a.raw"], v.move(a, -7, 12), None),
            (["move", "--dx=300", "--dy=-511", "a.raw"], v.move(a, 300, -511), None),
            (["rotate", "a.raw"], v.rotate(a), None),
            (["mirror", "a.raw"], v.mirror(a), None),
            (["sub", "--dx", "5", "--dy", "-3", "a.raw", "b.raw"], *v.sub(a, b, 5, -3)),
            (["sub", "a.raw", "b.raw"], *v.sub(a, b)),
            (["sub", "--dx", "-2", "--dy", "9", "a.raw", "b.raw"], *v.sub(a, b, -2, 9)),
            (["avg", "--dx", "-20", "--dy", "-1", "a.raw", "b.raw"], v.avg(a, b, -20, -1), None),
            (["smooth", "--level", "3", "a.raw"], v.smooth(a, 3), None),
            (["sharpen", "--level", "5", "a.raw"], v.sharpen(a, 5), None),
            (["sharpen", "--level", "0", "a.raw"], a, None),
            (["rotate", "+", "smooth", "--level", "2", "+", "sub", "--with", "b.raw", "--dx", "1", "--dy", "1", "a.raw"],
             *v.sub(v.smooth(v.rotate(a), 2), b, 1, 1)),
            (["avg", "--dx", "4", "--dy", "0", "a.raw", "b.raw", "+", "mirror"], v.mirror(v.avg(a, b, 4, 0)), None),
        ]
        for args, want, align_case in cases:
            with self.subTest(args=" ".join(args)):
                r = self.ok(args + ["-o", "out.raw"])
                np.testing.assert_array_equal(read_raw(self.path("out.raw"))[0], want)
                said = "" if align_case is None else "alignment case %d (%s)\n" % (
                    align_case, v.ALIGN_NAMES[align_case])
                self.assertEqual(r.stdout, said)

    def test_info(self):
        frame = self.a.copy()
        frame[0, 0], frame[0, 1] = -4000, 4000
        self.write("i.raw", raw_bytes(frame))
        keep = frame[frame != v.BLANK]
        want = "i.raw: 512 x 512, min %d, max %d, blank %d, crc32 %08x\n" % (
            keep.min(), keep.max(), (frame == v.BLANK).sum(), zlib.crc32(raw_bytes(frame)))
        self.assertEqual(self.ok(["info", "i.raw"]).stdout, want)
        self.ok(["mirror", "+", "mirror", "i.raw", "-o", "i.png"])
        self.assertEqual(self.ok(["info", "i.png"]).stdout, want.replace("i.raw", "i.png"))

    def test_preview_windows_pixels_and_paints_blank(self):
        frame = np.full((512, 512), 100, np.int16)
        frame[0, :6] = [-5000, -1000, 0, 999, 1000, v.BLANK]
        self.write("f.raw", raw_bytes(frame))
        self.ok(["preview", "f.raw", "--window", "-1000,1000", "-o", "p.png"])
        kind, depth, rgb = read_png(self.read("p.png"))
        self.assertEqual((kind, depth, rgb.shape), (RGB, 8, (512, 512, 3)))
        px = [tuple(p) for p in rgb[0, :7].tolist()]
        self.assertEqual(px, [(0, 0, 0), (0, 0, 0), (128, 128, 128), (255, 255, 255),
                              (255, 255, 255), (255, 0, 255), (140, 140, 140)])


class SequenceTest(ToolTestCase):
    def test_frames_come_out_in_order_as_one_by_one(self):
        frames = [random_frame() for _ in range(7)]
        self.write("s.raw", b"".join(raw_bytes(f) for f in frames))
        r = self.ok(["sharpen", "--level", "2", "+", "sub", "--with", "b.raw", "--dx", "3",
                     "--dy", "0", "--threads", "3", "s.raw", "-o", "o.raw"])
        got = read_raw(self.path("o.raw"))
        self.assertEqual(len(got), 7)
        for i, f in enumerate(frames):
            np.testing.assert_array_equal(got[i], v.sub(v.sharpen(f, 2), self.b, 3, 0)[0])
        self.assertEqual(r.stdout, "alignment case 3 (ALIGN_RIGHT_UP)\n")
        self.assertRegex(r.stderr, r"^7 frames in [0-9.]+ s, [0-9.]+ frames/s on 3 threads\n$")

    def test_progress_bar_only_on_a_terminal(self):
        self.write("s.raw", raw_bytes(self.a) * 4)
        p, out = run_on_terminal([TOOL, "rotate", "s.raw", "-o", "o.raw"], self.dir)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"] 4/4 frames", out)
        self.assertIn(b"\r[", out)


class DemoTest(unittest.TestCase):
    def test_demo_writes_what_its_index_shows_and_each_command_remakes_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "demo")
            r = run(["demo", "--out", out], tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("contact sheet: %s/contact-sheet.png" % out, r.stdout)
            self.assertIn("index:         %s/index.html" % out, r.stdout)
            with open(os.path.join(out, "index.html")) as f:
                page = f.read()
            images = re.findall(r'(?:src|href)="([^"]+)"', page)
            self.assertGreaterEqual(len(images), 24)
            for name in images:
                self.assertTrue(os.path.isfile(os.path.join(out, name)), name)
            with open(os.path.join(out, "contact-sheet.png"), "rb") as f:
                kind, depth, sheet = read_png(f.read())
            self.assertEqual((kind, depth), (RGB, 8))
            self.assertGreater(sheet.shape[0] * sheet.shape[1], 12 * 256 * 256)
            commands = [html.unescape(c) for c in re.findall(r"<code>(veldarin [^<]+)</code>", page)]
            self.assertGreaterEqual(len(commands), 11)
            for command in commands:
                words = shlex.split(command)[1:]
                if words[0] == "info":
                    continue
                with self.subTest(command=command):
                    made = words[words.index("-o") + 1]
                    words[words.index("-o") + 1] = "again.png"
                    r = run(words, out)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    again = run(["info", "again.png"], out).stdout.split(": ", 1)[1]
                    self.assertEqual(run(["info", made], out).stdout.split(": ", 1)[1], again)


if __name__ == "__main__":
    unittest.main()
