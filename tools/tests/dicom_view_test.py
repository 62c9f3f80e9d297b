# SPDX-License-Identifier: BSD-3-Clause
"""Tests of what the veldarin tool shows and how it subtracts: `preview`'s
default window (the file's Window Center/Width through the VOI LUT
functions, else the range of the data), `preview --frame N`, and the
logarithmic scale of `sub --mask-frame --log`, each against a statement of
the rule written here (exact fractions, numpy).

Run: VELDARIN_TOOL=.../veldarin VELDARIN_LIBRARY=.../libveldarin.so \
     PYTHONPATH=python python3 dicom_view_test.py
"""

import math
import os
import re
import shutil
import unittest
from fractions import Fraction

import numpy as np
import png
import pydicom
from pydicom.pixel_data_handlers.util import apply_modality_lut

import veldarin as v
from dicom_test import XA_RUN, DicomTestCase, make_dicom, raw_bytes, read_raw, run

MAGENTA = (255, 0, 255)
CENTER, WIDTH, FUNCTION = 0x00281050, 0x00281051, 0x00281056
INTERCEPT, SLOPE, PADDING = 0x00281052, 0x00281053, 0x00280120

# Every 16-bit value once or more, row by row; -2000 is blank.
EVERY_VALUE = np.resize(np.arange(-32768, 32768, dtype=np.int64), (512, 512))


def log_levels(bits):
    """The README's scale for 2^bits values from the least: u = v - vmin to
    floor(4095 log2(1 + u) / bits + 1/2), i.e. round(K ln(1 + u)) with
    K = 4095 / ln(2^bits), halves up. float64 decides every level: away from
    a half by far more than its error, or at an exact half, which only a
    power of two gives (its log2 is exact)."""
    u = np.arange(1 << bits, dtype=np.float64)
    y = 4095 * np.log2(1 + u) / bits
    power_of_two = (np.arange(1, (1 << bits) + 1) & np.arange(1 << bits)) == 0
    near_half = np.abs(y - np.floor(y) - 0.5) < 1e-9
    assert not np.any(near_half & ~power_of_two), "float64 cannot decide a level"
    assert np.all(np.abs(4095 / math.log(2.0 ** bits) * np.log1p(u) - y) < 1e-9)
    return np.floor(y + 0.5).astype(np.int64)


def to_log(frame, vmin, bits):
    """A frame through log_levels: blank stays blank, values clamped to the
    range first."""
    frame = np.asarray(frame, dtype=np.int64)
    u = np.clip(frame - vmin, 0, (1 << bits) - 1)
    return np.where(frame == v.BLANK, v.BLANK, log_levels(bits)[u]).astype(np.int16)


def read_picture(path):
    """The preview's (512, 512, 3) RGB samples."""
    with open(path, "rb") as f:
        width, height, rows, info = png.Reader(bytes=f.read()).asRGB8()
    return np.array([list(r) for r in rows], dtype=np.int64).reshape(height, width, 3)


def first(text):
    return Fraction(text.split("\\")[0])


def voi_level(x, center, width, function):
    """The gray level of x, from the VOI LUT functions' text with ymin 0,
    ymax 255, in exact fractions, halves rounded up."""
    c, w = first(center), first(width)
    if function == "SIGMOID":
        t = -4 * (x - c) / w
        return 0 if t > 700 else math.floor(255 / (1 + math.exp(t)) + 0.5)
    if function == "LINEAR_EXACT":
        if x <= c - w / 2:
            return 0
        if x > c + w / 2:
            return 255
        y = ((x - c) / w + Fraction(1, 2)) * 255
    else:
        if x <= c - Fraction(1, 2) - (w - 1) / 2:
            return 0
        if x > c - Fraction(1, 2) + (w - 1) / 2:
            return 255
        y = ((x - (c - Fraction(1, 2))) / (w - 1) + Fraction(1, 2)) * 255
    return math.floor(y + Fraction(1, 2))


def range_levels(values, lo, hi):
    """0 at lo, 255 at hi, linear between, halves up: the data's window."""
    values = np.asarray(values, dtype=np.int64)
    span = max(hi - lo, 1)
    return np.clip(((values - lo) * 510 + span) // (2 * span), 0, 255)


def expected_picture(frame, gray_of_value):
    """RGB of a frame of values: blank magenta, the others through
    gray_of_value (a dict or a function over an array)."""
    frame = np.asarray(frame, dtype=np.int64)
    if isinstance(gray_of_value, dict):
        gray = np.vectorize(lambda x: gray_of_value.get(int(x), 0))(frame)
    else:
        gray = gray_of_value(frame)
    rgb = np.repeat(gray[:, :, None], 3, axis=2)
    rgb[frame == v.BLANK] = MAGENTA
    return rgb


class ViewTestCase(DicomTestCase):
    def assert_faults(self, cases, output):
        """Each (arguments, exit code, stderr pattern) fails so, writing no
        output."""
        for args, code, pattern in cases:
            with self.subTest(args=args):
                r = run(args + ["-o", output], self.dir)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertRegex(r.stderr, pattern)
                self.assertFalse(os.path.exists(self.path(output)))


class PreviewWindowTest(ViewTestCase):
    def preview(self, args):
        r = self.ok(["preview"] + args + ["-o", "p.png"])
        picture = read_picture(self.path("p.png"))
        os.remove(self.path("p.png"))
        return r.stdout, picture

    def test_the_files_window_through_each_function(self):
        cases = [  # Window Center, Window Width, VOI LUT Function, the note's window
            ("40", "400", None, "40/400"),
            ("40\\-600", "400\\1500", None, "40/400"),      # the first of several
            ("-0.5", "1", None, "-0.5/1"),                  # width 1: a step at -1
            ("127.5", "256", None, "127.5/256"),
            ("40.25", "10.5", None, "40.25/10.5"),
            ("4E1", "4.0E2", None, "4E1/4.0E2"),
            ("-1024.000001", "2.000003", None, "-1024.000001/2.000003"),
            ("40", "400", "LINEAR_EXACT", "40/400"),
            ("0.5", "0.25", "LINEAR_EXACT", "0.5/0.25"),   # below 1 is legal here
            ("100", "50", "SIGMOID", "100/50"),
        ]
        values = sorted(set(EVERY_VALUE.ravel().tolist()) - {v.BLANK})
        for center, width, function, shown in cases:
            with self.subTest(center=center, width=width, function=function):
                extra = [(CENTER, "DS", center), (WIDTH, "DS", width)]
                if function:
                    extra.append((FUNCTION, "CS", function))
                make_dicom(self.path("w.dcm"), EVERY_VALUE & 0xFFFF, extra=extra)
                note, got = self.preview(["w.dcm"])
                self.assertEqual(note, "window %s from the file%s\n"
                                 % (shown, " (%s)" % function if function else ""))
                gray = {x: voi_level(x, center, width, function) for x in values}
                want = expected_picture(EVERY_VALUE, gray)
                if function == "SIGMOID":
                    # no exact form: leave out the values whose level is a
                    # hair from a half either way
                    y = {x: 255 / (1 + math.exp(min(700, -4 * (x - 100) / 50)))
                         for x in values}
                    sure = np.vectorize(lambda x: abs(y.get(int(x), 0) % 1 - 0.5) > 1e-6)
                    keep = sure(EVERY_VALUE)
                    np.testing.assert_array_equal(got[keep], want[keep])
                else:
                    np.testing.assert_array_equal(got, want)

    def test_the_datas_range_where_the_file_gives_no_window(self):
        data = np.resize(np.arange(-1000, 3001, dtype=np.int64), (512, 512)).copy()
        data[::7, ::5] = -3000  # the Pixel Padding Value: blank, out of the range
        padded = [(PADDING, "SS", -3000)]
        cases = [  # extra attributes, tool options, what the note adds
            (padded, [], ""),
            (padded + [(CENTER, "DS", "40"), (WIDTH, "DS", "0")], [],
             " (the file's window 40/0: a width below 1)"),
            (padded + [(CENTER, "DS", "40"), (WIDTH, "DS", "0.5")], [],
             " (the file's window 40/0.5: a width below 1)"),
            (padded + [(CENTER, "DS", "40"), (WIDTH, "DS", "0"), (FUNCTION, "CS", "LINEAR_EXACT")],
             [], " (the file's window 40/0: a width not above 0)"),
            (padded + [(CENTER, "DS", "40"), (WIDTH, "DS", "400"), (FUNCTION, "CS", "GAMMA")],
             [], " (the file's window 40/400: a VOI LUT Function 'GAMMA')"),
            (padded + [(CENTER, "DS", "40"), (WIDTH, "DS", "0.0000000001")], [],
             " (the file's window 40/0.0000000001: not a decimal this applies)"),
            (padded + [(CENTER, "DS", "40"), (WIDTH, "DS", "400"), (SLOPE, "DS", "2"),
                       (INTERCEPT, "DS", "0")], ["--values", "stored"],
             " (the file's window 40/400: of rescaled values; --values stored keeps "
             "the stored ones)"),
        ]
        want = expected_picture(np.where(data == -3000, v.BLANK, data),
                                lambda f: range_levels(f, -1000, 3000))
        for extra, options, why in cases:
            with self.subTest(extra=extra, options=options):
                make_dicom(self.path("d.dcm"), data & 0xFFFF, extra=extra)
                note, got = self.preview(options + ["d.dcm"])
                self.assertEqual(note, "window -1000..3000 from the data%s\n" % why)
                np.testing.assert_array_equal(got, want)

    def test_stored_values_meet_the_window_through_the_intercept(self):
        stored = np.resize(np.arange(0, 4096, dtype=np.int64), (512, 512))
        make_dicom(self.path("ct.dcm"), stored, signed=False, bits_stored=12, extra=[
            (CENTER, "DS", "40"), (WIDTH, "DS", "400"), (INTERCEPT, "DS", "-1024"),
            (SLOPE, "DS", "1")])
        gray = {x: voi_level(x - 1024, "40", "400", None) for x in range(4096)}
        for options, frame in (([], stored - 1024), (["--values", "stored"], stored)):
            with self.subTest(options=options):
                note, got = self.preview(options + ["ct.dcm"])
                self.assertEqual(note, "window 40/400 from the file\n")
                want_gray = {x - 1024: g for x, g in gray.items()} if not options else gray
                np.testing.assert_array_equal(got, expected_picture(frame, want_gray))

    def test_other_formats_and_the_window_option(self):
        data = np.resize(np.arange(-500, 1200, dtype=np.int64), (512, 512)).copy()
        data[100:110, :] = v.BLANK
        with open(self.path("d.raw"), "wb") as f:
            f.write(raw_bytes(data))
        with open(self.path("blank.raw"), "wb") as f:
            f.write(raw_bytes(np.full((512, 512), v.BLANK)))
        make_dicom(self.path("w.dcm"), data & 0xFFFF, extra=[(CENTER, "DS", "40"),
                                                             (WIDTH, "DS", "400")])
        cases = [  # arguments, note, expected picture
            (["d.raw"], "window -500..1199 from the data",
             expected_picture(data, lambda f: range_levels(f, -500, 1199))),
            (["blank.raw"], "window -4096..4095: every pixel is blank",
             expected_picture(np.full((512, 512), v.BLANK), lambda f: f)),
            (["--window", "-30,30", "w.dcm"], "window -30..30 from --window",
             expected_picture(data, lambda f: range_levels(f, -30, 30))),
            (["--window", "-30,30", "d.raw"], "window -30..30 from --window",
             expected_picture(data, lambda f: range_levels(f, -30, 30))),
        ]
        for args, note, want in cases:
            with self.subTest(args=args):
                got_note, got = self.preview(args)
                self.assertEqual(got_note, note + "\n")
                np.testing.assert_array_equal(got, want)


class PreviewFrameTest(ViewTestCase):
    def test_frame_n_of_a_sequence(self):
        frames = self.frames_read([XA_RUN])
        seq = np.stack([np.resize(np.arange(i * 100, i * 100 + 700), (512, 512))
                        for i in range(3)])
        with open(self.path("seq.raw"), "wb") as f:
            f.write(raw_bytes(seq))
        os.mkdir(self.path("series"))
        for i, (center, width) in enumerate((("10", "20"), ("500", "100"))):
            make_dicom(self.path("series/%d.dcm" % i), seq[i] & 0xFFFF, instance=i + 1,
                       extra=[(CENTER, "DS", center), (WIDTH, "DS", width)])
        cases = [(XA_RUN, n, frames[n - 1], "window %d..%d from the data"
                  % (frames[n - 1].min(), frames[n - 1].max())) for n in (1, 2, 3, 4)]
        cases += [("seq.raw", 3, seq[2], "window 200..899 from the data"),
                  ("series", 2, seq[1], "window 500/100 from the file")]
        for name, n, frame, note in cases:
            with self.subTest(name=name, frame=n):
                r = self.ok(["preview", "--frame", str(n), name, "-o", "p.png"])
                self.assertEqual(r.stdout, note + "\n")
                if note.endswith("file"):
                    gray = {x: voi_level(x, "500", "100", None) for x in range(100, 800)}
                else:
                    lo, hi = int(frame.min()), int(frame.max())
                    gray = lambda f, lo=lo, hi=hi: range_levels(f, lo, hi)
                np.testing.assert_array_equal(read_picture(self.path("p.png")),
                                              expected_picture(frame, gray))

    def test_frame_faults(self):
        with open(self.path("one.raw"), "wb") as f:
            f.write(raw_bytes(np.zeros((512, 512))))
        with open(self.path("two.raw"), "wb") as f:
            f.write(raw_bytes(np.zeros((2, 512, 512))))
        xa = os.path.basename(XA_RUN)
        os.symlink(XA_RUN, self.path(xa))
        cases = [
            (["preview", xa], 1, r"^veldarin: %s: a preview shows one frame, it holds 4; "
             r"--frame N picks one, 1 \.\. 4\n$" % re.escape(xa)),
            (["preview", "--frame", "5", xa], 1,
             r"^veldarin: %s: --frame 5, but it holds 4 frame\(s\), 1 \.\. 4\n$" % re.escape(xa)),
            (["preview", "--frame", "3", "two.raw"], 1,
             r"^veldarin: two.raw: --frame 3, but it holds 2 frame\(s\), 1 \.\. 2\n$"),
            (["preview", "two.raw"], 1, r"^veldarin: two.raw: a preview shows one frame, it "
             r"holds 2; --frame N picks one, 1 \.\. 2\n$"),
            (["preview", "--frame", "2", "one.raw"], 1,
             r"^veldarin: one.raw: --frame 2, but it holds 1 frame\(s\), 1 \.\. 1\n$"),
            (["preview", "--frame", "0", "two.raw"], 2, r"--frame: 0 is outside 1 \.\. "),
            (["mirror", "--frame", "1", "two.raw"], 2, r"--frame belongs to preview"),
        ]
        self.assert_faults(cases, "p.png")


class LogSubtractionTest(ViewTestCase):
    def test_the_scale_for_every_input_of_every_bit_depth(self):
        # Frame 0, the mask, is the least value everywhere (level 0), so the
        # tool's frame 1 is the scale itself over every value the file may hold.
        cases = [(bits, False, 0, []) for bits in range(1, 16)]
        cases += [(16, False, -32768, []), (16, True, 0, []), (12, True, 0, []),
                  (8, True, 0, []), (10, False, -1024, []),
                  (10, False, -1024, ["--values", "stored"])]
        for bits, signed, intercept, options in cases:
            with self.subTest(bits=bits, signed=signed, intercept=intercept, options=options):
                least = -(1 << (bits - 1)) if signed else 0
                stored = np.resize(np.arange(least, least + (1 << bits)), (512, 512))
                words = np.stack([np.full((512, 512), least), stored])
                extra = [(INTERCEPT, "DS", str(intercept)), (SLOPE, "DS", "1")] if intercept else []
                make_dicom(self.path("s.dcm"), words & 0xFFFF, frames=2, signed=signed,
                           bits_allocated=8 if bits <= 8 else 16, bits_stored=bits, extra=extra)
                self.ok(["sub", "--mask-frame", "0", "--log"] + options + ["s.dcm", "-o", "d.raw"])
                got = read_raw(self.path("d.raw"))
                values = stored + (0 if options else intercept)
                want = np.where(values == v.BLANK, v.BLANK, log_levels(bits)[stored - least])
                np.testing.assert_array_equal(got[1], want)
                np.testing.assert_array_equal(got[0], np.zeros((512, 512)))

    def test_runs_against_the_scale_and_the_library(self):
        frames = self.frames_read([XA_RUN])
        xa = [to_log(f, 0, 8) for f in frames]
        rng = np.random.default_rng(5)
        raw = rng.integers(-300, 5000, (3, 512, 512))
        raw[rng.random((3, 512, 512)) < 0.05] = v.BLANK
        with open(self.path("r.raw"), "wb") as f:
            f.write(raw_bytes(raw))
        twelve = [to_log(f, 0, 12) for f in raw]  # raw: 12 bits from 0
        cases = [(XA_RUN, xa, 0, 0, 0), (XA_RUN, xa, 1, 3, -2), ("r.raw", twelve, 2, -5, 4)]
        for name, logs, mask, dx, dy in cases:
            with self.subTest(name=name, mask=mask, dx=dx, dy=dy):
                self.ok(["sub", "--mask-frame", str(mask), "--log", "--dx", str(dx), "--dy",
                         str(dy), name, "-o", "d.raw"])
                want = np.stack([v.sub(f, logs[mask], dx, dy)[0] for f in logs])
                np.testing.assert_array_equal(read_raw(self.path("d.raw")), want)
        # the search compares the frames on the scale: it is the search of
        # the frames put on it here
        with open(self.path("xa-log.raw"), "wb") as f:
            f.write(raw_bytes(xa))
        r = self.ok(["sub", "--mask-frame", "0", "--log", "--auto-shift", "4", XA_RUN,
                     "-o", "d.raw"])
        on_scale = self.ok(["sub", "--mask-frame", "0", "--auto-shift", "4", "xa-log.raw",
                            "-o", "e.raw"])
        self.assertEqual(r.stdout, on_scale.stdout)
        got = read_raw(self.path("d.raw"))
        shifts = re.findall(r"^frame (\d+): shift dx (-?\d+) dy (-?\d+)", r.stdout, re.M)
        self.assertEqual([int(i) for i, _, _ in shifts], list(range(len(xa))))
        for i, dx, dy in shifts:
            i, dx, dy = int(i), int(dx), int(dy)
            np.testing.assert_array_equal(got[i], v.sub(xa[i], xa[0], dx, dy)[0])

    def test_a_dicom_output_says_what_its_pixels_are(self):
        # An input with a rescale: the logarithms are written as they are,
        # not through the input's rescale, --values stored or not.
        stored = np.stack([np.full((512, 512), 7), np.resize(np.arange(4096), (512, 512))])
        make_dicom(self.path("ct.dcm"), stored, frames=2, signed=False, bits_stored=12,
                   extra=[(INTERCEPT, "DS", "-1024"), (SLOPE, "DS", "1")])
        levels = log_levels(12)
        want = levels[stored[1]] - levels[7]
        for options in ([], ["--values", "stored"]):
            with self.subTest(options=options):
                self.ok(["sub", "--mask-frame", "0", "--log"] + options + ["ct.dcm", "-o",
                                                                         "out/"])
                ds = pydicom.dcmread(self.path("out/IM00002.dcm"))
                np.testing.assert_array_equal(apply_modality_lut(ds.pixel_array, ds), want)
                self.assertIn("sub --mask-frame 0 --log", str(ds.DerivationDescription))
                shutil.rmtree(self.path("out"))

    def test_log_faults(self):
        with open(self.path("two.raw"), "wb") as f:
            f.write(raw_bytes(np.zeros((2, 512, 512))))
        make_dicom(self.path("log.dcm"), np.zeros((2, 512, 512), dtype=np.int64), frames=2,
                   extra=[(0x00281040, "CS", "LOG")])
        cases = [
            (["sub", "--log", "two.raw", "two.raw"], 2, r"sub: --log goes with --mask-frame"),
            (["avg", "--log", "two.raw", "two.raw"], 2, r"--log does not apply to avg"),
            (["mirror", "--log", "two.raw"], 2, r"--log does not apply to mirror"),
            (["sub", "--mask-frame", "0", "--log", "log.dcm"], 1,
             r"^veldarin: log.dcm: its Pixel Intensity Relationship is LOG: the values are "
             r"logarithms already; subtract without --log\n$"),
        ]
        self.assert_faults(cases, "d.raw")


if __name__ == "__main__":
    unittest.main()
