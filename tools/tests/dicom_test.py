# SPDX-License-Identifier: BSD-3-Clause
"""Tests of the veldarin tool on DICOM files: real files from Debian packages
checked against decoders that are not the tool's (pydicom, dcmtk, GDCM's own
command-line tools), made files for the value mapping and the faults, and
mask subtraction with a fixed and a searched shift.

Run: VELDARIN_TOOL=.../veldarin VELDARIN_LIBRARY=.../libveldarin.so \
     PYTHONPATH=python python3 dicom_test.py
"""

import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import unittest
import zlib

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import apply_modality_lut
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

import veldarin as v

TOOL = os.environ["VELDARIN_TOOL"]
RNG = np.random.default_rng(12)
CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"


def package_file(package, name):
    """The path of a file a Debian package ships; fails when it is missing."""
    listing = subprocess.run(["dpkg", "-L", package], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    for line in listing.stdout.splitlines():
        if os.path.basename(line) == name and os.path.isfile(line):
            return line
    raise AssertionError("%s does not ship %s (scripts/install-deps.sh tests)"
                         % (package, name))


def need_program(name):
    path = shutil.which(name)
    if path is None:
        raise AssertionError("%s is not installed (scripts/install-deps.sh tests)" % name)
    return path


J2K_CT = package_file("python3-pydicom", "693_J2KI.dcm")
SMALL_CT = package_file("python3-pydicom", "CT_small.dcm")
XA_RUN = package_file("libgdcm3.0", "00191113.dcm")
COLOUR = package_file("python3-pydicom", "SC_rgb_rle.dcm")
NOT_IMAGE = package_file("python3-pydicom", "rtplan.dcm")
TRUNCATED = package_file("python3-pydicom", "MR_truncated.dcm")


def run(args, cwd, timeout=120):
    return subprocess.run([TOOL] + args, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout)


def read_raw(path):
    return np.fromfile(path, dtype="<i2").reshape(-1, 512, 512)


def raw_bytes(frames):
    return np.asarray(frames).astype("<i2").tobytes()


def stored_values(ds, words):
    """Stored values of pixel words: Bits Stored below High Bit, sign
    extended for signed pixels."""
    bits, high = ds.BitsStored, ds.HighBit
    w = (words.astype(np.int64) >> (high + 1 - bits)) & ((1 << bits) - 1)
    if ds.PixelRepresentation == 1:
        w = np.where(w >= 1 << (bits - 1), w - (1 << bits), w)
    return w


def modality_frames(ds, words, stored=False):
    """What the README says a frame holds: stored x slope + intercept, or
    the stored value, with padding blank, placed top left of 512 x 512."""
    s = stored_values(ds, words).reshape(-1, ds.Rows, ds.Columns)
    values = s.copy()
    if not stored:
        values = s * int(getattr(ds, "RescaleSlope", 1)) + int(getattr(ds, "RescaleIntercept", 0))
    if "PixelPaddingValue" in ds:
        lo = hi = ds.PixelPaddingValue
        if "PixelPaddingRangeLimit" in ds:
            lo, hi = sorted((lo, ds.PixelPaddingRangeLimit))
        values[(s >= lo) & (s <= hi)] = v.BLANK
    out = np.full((s.shape[0], 512, 512), v.BLANK, dtype=np.int64)
    r, c = min(512, ds.Rows), min(512, ds.Columns)
    out[:, :r, :c] = values[:, :r, :c]
    return out.astype(np.int16)


def make_dicom(path, words, rows=512, columns=512, frames=1, bits_allocated=16,
               bits_stored=None, signed=True, photometric="MONOCHROME2",
               samples=1, instance=None, extra=(), sop_class=CT_STORAGE, modality="CT"):
    """A small explicit little endian CT file (or of the class given) of the
    given pixel words."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = modality
    ds.Rows, ds.Columns = rows, columns
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    ds.BitsAllocated = bits_allocated
    ds.BitsStored = bits_stored or bits_allocated
    ds.HighBit = ds.BitsStored - 1
    ds.PixelRepresentation = 1 if signed else 0
    if instance is not None:
        ds.InstanceNumber = instance
    for tag, vr, value in extra:
        ds.add_new(tag, vr, value)
    dtype = {8: "u1", 16: "<u2", 32: "<u4"}[bits_allocated]
    ds.PixelData = np.asarray(words).astype(dtype).tobytes()
    ds.save_as(path, write_like_original=False)
    return ds


class DicomTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veldarin-dicom-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def ok(self, args):
        r = run(args, self.dir)
        self.assertEqual(r.returncode, 0, "%s: %s" % (args, r.stderr))
        return r

    def frames_read(self, args):
        """The frames the tool reads, through a move by nothing (a copy)."""
        self.ok(["move"] + args + ["-o", "read.raw"])
        frames = read_raw(self.path("read.raw"))
        os.remove(self.path("read.raw"))
        return frames

    def assertOneLineFault(self, r, name, pattern=""):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertRegex(r.stderr, "^veldarin: " + re.escape(name) + ": " + pattern)


class RealFileTest(DicomTestCase):
    """Files nobody here made, against decoders that are not GDCM's library
    where one exists: pydicom for uncompressed data, dcmtk for JPEG
    lossless; JPEG 2000 through gdcmconv, which pydicom cannot decode here."""

    def decoded(self, name):
        src = {"ct": SMALL_CT, "j2k": J2K_CT, "xa": XA_RUN}[name]
        if name == "ct":
            out = src
        elif name == "j2k":
            out = self.path("j2k-raw.dcm")
            subprocess.run([need_program("gdcmconv"), "--raw", src, out], check=True)
        else:
            out = self.path("xa-raw.dcm")
            subprocess.run([need_program("dcmdjpeg"), src, out], check=True)
        ds = pydicom.dcmread(out)
        return src, ds, ds.pixel_array

    def test_each_real_file_matches_an_independent_decoder(self):
        for name, pad, frames in (("ct", True, 1), ("j2k", False, 1), ("xa", False, 4)):
            with self.subTest(name=name):
                src, ds, pixels = self.decoded(name)
                want = modality_frames(ds, pixels)
                got = self.frames_read((["--pad"] if pad else []) + [src])
                self.assertEqual(got.shape, (frames, 512, 512))
                np.testing.assert_array_equal(got, want)
                # not a vacuous match: the files hold data, the CTs padding
                self.assertGreater(len(np.unique(got)), 100)
                if name != "xa":
                    self.assertGreater(np.count_nonzero(got == v.BLANK), 0)

    def test_a_size_other_than_512_needs_pad(self):
        r = run(["move", SMALL_CT, "-o", "out.raw"], self.dir)
        self.assertOneLineFault(r, SMALL_CT, r"image is 128 x 128, need 512 x 512 \(--pad")
        self.assertEqual(os.listdir(self.dir), [])

    def test_info_gives_the_stats_and_the_pixel_attributes(self):
        cases = (
            (J2K_CT, [], "CT, 16 bits (14 stored), signed, MONOCHROME2, JPEG 2000 Image "
             "Compression (1.2.840.10008.1.2.4.91), rescale 1 x + -1024, padding -2000"),
            (SMALL_CT, ["--pad"], "CT, 16 bits (16 stored), signed, MONOCHROME2, Explicit VR "
             "Little Endian (1.2.840.10008.1.2.1), rescale 1 x + -1024, padding -2000"),
            (XA_RUN, [], "XA, 8 bits (8 stored), unsigned, MONOCHROME2, JPEG Lossless, "
             "Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1]): "
             "Default Transfer Syntax for Lossless JPEG Image Compression "
             "(1.2.840.10008.1.2.4.70), no rescale, no padding"),
        )
        for src, args, attributes in cases:
            with self.subTest(src=os.path.basename(src)):
                frames = self.frames_read(args + [src])
                lines = self.ok(["info"] + args + [src]).stdout.splitlines()
                self.assertEqual(len(lines), len(frames))
                for i, (line, f) in enumerate(zip(lines, frames)):
                    data = f[f != v.BLANK]
                    stats = "512 x 512, min %d, max %d, blank %d, crc32 %08x" % (
                        data.min(), data.max(), f.size - data.size,
                        zlib.crc32(raw_bytes(f)))
                    where = src if len(frames) == 1 else "%s: frame %d of %d" % (
                        src, i + 1, len(frames))
                    self.assertEqual(line, "%s: %s; %s" % (where, stats, attributes))


class ValueTest(DicomTestCase):
    """The mapping from stored values to frame values, on made files."""

    def test_values_as_documented(self):
        ramp = np.arange(512 * 512, dtype=np.int64).reshape(512, 512) % 3001 - 1500
        unsigned = ramp + 1500
        cases = [
            # name, file arguments, tool options, fault or None
            ("signed, padding", dict(words=ramp & 0xFFFF, extra=[
                (0x00280120, "SS", -1500), (0x00281052, "DS", "-1024"),
                (0x00281053, "DS", "1")]), [], None),
            ("padding range, either order", dict(words=ramp & 0xFFFF, extra=[
                (0x00280120, "SS", 10), (0x00280121, "SS", -20)]), [], None),
            ("unsigned 16 bits shifted into range", dict(
                words=(unsigned + 31000), signed=False, extra=[
                    (0x00281052, "DS", "-32768"), (0x00281053, "DS", "1")]), [], None),
            ("12 bits stored, high bits set", dict(
                words=(unsigned | 0xF000), signed=False, bits_stored=12), [], None),
            ("12 bits signed, sign in bit 11 only", dict(
                words=(ramp & 0x0FFF), bits_stored=12), [], None),
            ("8 bits signed", dict(words=(ramp % 128) & 0xFF, bits_allocated=8), [], None),
            ("8 bits unsigned", dict(words=unsigned % 256, bits_allocated=8,
                                     signed=False), [], None),
            ("MONOCHROME1 is read as stored", dict(words=ramp & 0xFFFF,
                                                   photometric="MONOCHROME1"), [], None),
            ("slope other than 1", dict(words=ramp & 0xFFFF, extra=[
                (0x00281052, "DS", "0"), (0x00281053, "DS", "2.5")]), [],
             r"Rescale Slope 2.5, Intercept 0 do not give whole 16-bit values; "
             r"--values stored keeps the stored values$"),
            ("slope other than 1, stored values", dict(words=ramp & 0xFFFF, extra=[
                (0x00281052, "DS", "0"), (0x00281053, "DS", "2.5"),
                (0x00280120, "SS", -1500)]), ["--values", "stored"], None),
            ("value past 16 bits", dict(words=ramp & 0xFFFF, extra=[
                (0x00281052, "DS", "31500"), (0x00281053, "DS", "1")]), [],
             r"frame 1, row \d+, column \d+: value 3\d{4} does not fit 16 signed "
             r"bits; --values stored keeps the stored values$"),
            ("stored past 16 signed bits", dict(words=unsigned + 32000, signed=False),
             ["--values", "stored"], r"frame 1, row \d+, column \d+: value \d+ does not "
             r"fit 16 signed bits$"),
        ]
        for name, made, options, fault in cases:
            with self.subTest(name=name):
                ds = make_dicom(self.path("in.dcm"), **made)
                r = run(["move"] + options + ["in.dcm", "-o", "out.raw"], self.dir)
                if fault is not None:
                    self.assertOneLineFault(r, "in.dcm", fault)
                    self.assertFalse(os.path.exists(self.path("out.raw")))
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                words = np.frombuffer(ds.PixelData, dtype="u1" if ds.BitsAllocated == 8
                                      else "<u2")
                want = modality_frames(ds, words, stored=options == ["--values", "stored"])
                got = read_raw(self.path("out.raw"))
                np.testing.assert_array_equal(got, want)
                self.assertGreater(len(np.unique(got)), 50)
                os.remove(self.path("out.raw"))

    def test_every_transfer_syntax_reads_alike(self):
        # One made file, and copies of it that gdcmconv encodes (and dcmtk
        # for big endian): the same frames from each, rescale and padding
        # included.
        rows = np.arange(64 * 64 * 2, dtype=np.int64).reshape(2, 64, 64)
        made = {
            "u8": dict(words=(rows * 5) % 256, bits_allocated=8, signed=False, frames=2),
            "s16": dict(words=((rows % 3000) * 7 - 10000) & 0xFFFF, frames=2),
        }
        copies = [("gdcmconv", "--rle"), ("gdcmconv", "--jpegls"), ("gdcmconv", "--jpeg"),
                  ("gdcmconv", "--j2k"), ("gdcmconv", "--implicit"), ("dcmconv", "+tb")]
        for name, kwargs in made.items():
            make_dicom(self.path(name + ".dcm"), rows=64, columns=64, extra=[
                (0x00280120, "SS" if kwargs.get("signed", True) else "US", 10),
                (0x00281052, "DS", "-7"), (0x00281053, "DS", "1")], **kwargs)
            want = self.frames_read(["--pad", name + ".dcm"])
            self.assertGreater(np.count_nonzero(want == v.BLANK), 2 * (512 * 512 - 64 * 64))
            self.assertEqual(int(want[0, 0, 1]), 5 - 7 if name == "u8" else 7 - 10000 - 7)
            for program, flag in copies:
                if name == "u8" and flag == "--j2k":
                    continue  # gdcmconv's JPEG 2000 encoder stops on 8-bit runs
                with self.subTest(name=name, copy=flag):
                    out = "%s%s.dcm" % (name, flag.replace("-", "_").replace("+", "_"))
                    subprocess.run([need_program(program), flag, name + ".dcm", out],
                                   cwd=self.dir, check=True, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
                    np.testing.assert_array_equal(self.frames_read(["--pad", out]), want)

    def test_the_mapping_by_hand(self):
        # A few pixels worked out without the helper above: stored -2000 is
        # the padding, stored 24 with intercept -1024 is -1000 HU.
        words = np.zeros((512, 512), dtype=np.int64)
        words[0, :4] = [-2000 & 0xFFFF, 24, 1024, 0]
        make_dicom(self.path("in.dcm"), words, extra=[
            (0x00280120, "SS", -2000), (0x00281052, "DS", "-1024")])
        got = read_raw(self.run_move("in.dcm"))
        self.assertEqual(got[0, 0, :4].tolist(), [v.BLANK, -1000, 0, -1024])
        got = read_raw(self.run_move("in.dcm", "--values", "stored"))
        self.assertEqual(got[0, 0, :4].tolist(), [v.BLANK, 24, 1024, 0])

    def run_move(self, *args):
        self.ok(["move"] + list(args) + ["-o", "out.raw"])
        return self.path("out.raw")


class FaultTest(DicomTestCase):
    def made_faults(self):
        """(name, path) of files that must be refused."""
        def put(name, data):
            with open(self.path(name), "wb") as f:
                f.write(data)
            return name
        with open(SMALL_CT, "rb") as f:
            good = f.read()
        pixel_tag = good.rfind(b"\xe0\x7f\x10\x00")
        lying = bytearray(good)
        # Pixel Data's 32-bit length (explicit OW: tag, VR, 2 reserved bytes)
        lying[pixel_tag + 8:pixel_tag + 12] = (0x7FFFFFF0).to_bytes(4, "little")
        rows_tag = good.find(b"\x28\x00\x10\x00US")
        wrong_vr = bytearray(good)
        wrong_vr[rows_tag + 4:rows_tag + 6] = b"SQ"
        words = np.zeros(512 * 512, dtype=np.int64)
        made = [
            ("colour", COLOUR),
            ("not an image", NOT_IMAGE),
            ("truncated real file", TRUNCATED),
            ("text named .dcm", put("text.dcm", b"hello\n" * 100)),
            ("empty", put("empty.dcm", b"")),
            ("header only", put("head.dcm", good[:1024])),
            ("pixel data cut", put("cut.dcm", good[:pixel_tag + 5000])),

            ("lying pixel length", put("lying.dcm", bytes(lying))),
            ("wrong VR for Rows", put("vr.dcm", bytes(wrong_vr))),
        ]
        # GDCM itself fills out a small image's pixel data cut short, quietly
        make_dicom(self.path("small.dcm"), np.arange(64), rows=8, columns=8)
        with open(self.path("small.dcm"), "rb") as f:
            put("short.dcm", f.read()[:-40])
        os.remove(self.path("small.dcm"))
        made.append(("last bytes cut", "short.dcm"))
        make_dicom(self.path("w32.dcm"), words, bits_allocated=32)
        made.append(("32-bit pixels", "w32.dcm"))
        make_dicom(self.path("rgb.dcm"), np.zeros(3 * 512 * 512), samples=3, photometric="RGB")
        made.append(("made RGB", "rgb.dcm"))
        os.mkdir(self.path("empty-folder"))
        made.append(("folder without DICOM", "empty-folder"))
        os.mkfifo(self.path("fifo.dcm"))
        made.append(("FIFO", "fifo.dcm"))
        return made

    # What some of the faults must say (the rest: any one line naming the
    # file); the size rule would otherwise answer first for CT_small.
    WHY = {
        "last bytes cut": r"truncated: its elements need (\d+) bytes, the file has \d+$",
        "lying pixel length": r"a length in it is larger than a file of \d+ bytes can hold",
        "colour": r"colour image \(3 samples per pixel\)",
        "32-bit pixels": "32-bit or non-integer pixels",
        "not an image": r"a DICOM file without an image \(no Pixel Data\)$",
        "FIFO": r"not a regular file \(a FIFO\)$",
    }

    def test_each_bad_file_is_one_line_and_leaves_nothing(self):
        for name, path in self.made_faults():
            for args in (["info", path], ["move", path, "-o", "out.raw"],
                         ["sub", "--mask-frame", "0", path, "-o", "out.raw"]):
                with self.subTest(name=name, command=args[0]):
                    before = sorted(os.listdir(self.dir))
                    r = run(args, self.dir, timeout=30)
                    self.assertOneLineFault(r, path, self.WHY.get(name, ""))
                    self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_every_truncation_of_a_real_file_fails_cleanly(self):
        with open(SMALL_CT, "rb") as f:
            good = f.read()
        for size in list(range(0, 400, 7)) + list(range(400, len(good), 997)):
            with open(self.path("t.dcm"), "wb") as f:
                f.write(good[:size])
            r = run(["info", "--pad", "t.dcm"], self.dir, timeout=30)
            self.assertIn(r.returncode, (0, 1), (size, r.stderr))
            if r.returncode == 1:
                self.assertOneLineFault(r, "t.dcm")


def patched(path, old, new):
    """Replaces the one occurrence of old in the file at path by new, of the
    same length: values pydicom will not write (an IS of "abc")."""
    with open(path, "rb") as f:
        data = f.read()
    assert data.count(old) == 1 and len(old) == len(new), (old, new)
    with open(path, "wb") as f:
        f.write(data.replace(old, new))


def remade(path, **changes):
    """The file at path with attributes changed (None deletes one)."""
    ds = pydicom.dcmread(path)
    for keyword, value in changes.items():
        if value is None:
            delattr(ds, keyword)
        else:
            setattr(ds, keyword, value)
    ds.save_as(path, write_like_original=True)


def cut(path, n):
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[:-n])


class BitsTest(DicomTestCase):
    def test_every_legal_bit_layout_reads_the_bits_it_names(self):
        # Words with every bit set at random, the unused ones too: the value
        # is the Bits Stored bits that end at High Bit, sign extended.
        for allocated in (8, 16):
            words = RNG.integers(0, 1 << allocated, 64)
            for stored in range(1, allocated + 1):
                for high in range(stored - 1, allocated):
                    for signed in (False, True):
                        with self.subTest(allocated=allocated, stored=stored, high=high,
                                          signed=signed):
                            # 16 unsigned bits need an intercept to fit a frame
                            shift = -32768 if stored == 16 and not signed else 0
                            make_dicom(self.path("in.dcm"), words, rows=8, columns=8,
                                       bits_allocated=allocated, bits_stored=stored,
                                       signed=signed, extra=[(0x00281052, "DS", str(shift))])
                            if high != stored - 1:
                                remade(self.path("in.dcm"), HighBit=high)
                            want = (words >> (high + 1 - stored)) & ((1 << stored) - 1)
                            if signed:
                                want = np.where(want >= 1 << (stored - 1),
                                                want - (1 << stored), want)
                            want = want + shift
                            got = self.frames_read(["--pad", "in.dcm"])
                            np.testing.assert_array_equal(got[0, :8, :8], want.reshape(8, 8))


class DamagedTest(DicomTestCase):
    """Files whose header contradicts itself or its pixel data: each is one
    line that says what the file says, never what a reader made of it."""

    def made(self, case):
        ramp = np.arange(64 * 64 * 2) % 4000
        name = self.path("bad.dcm")
        make_dicom(name, ramp, rows=64, columns=64, frames=2)
        if case.startswith("frames "):
            remade(name, NumberOfFrames=1234)
            patched(name, b"IS\x04\x001234", b"IS\x04\x00" + case[7:].encode())
        elif case == "hex intercept":
            remade(name, RescaleIntercept="1234")
            patched(name, b"DS\x04\x001234", b"DS\x04\x000x10")
        elif case in ("rle cut by 10 bytes", "rle frame missing"):
            subprocess.run([need_program("gdcmconv"), "--rle", name, name], check=True)
            if case == "rle cut by 10 bytes":
                cut(name, 10)
            else:
                remade(name, NumberOfFrames=3)
        elif case == "pixel data long":
            make_dicom(name, np.arange(64 * 64 * 2 + 2), rows=64, columns=64, frames=2)
        elif case == "pixel data short":
            make_dicom(name, np.arange(64 * 64 * 2 - 64), rows=64, columns=64, frames=2)
        else:
            remade(name, **{
                "bits stored 0": dict(BitsStored=0),
                "bits stored 17": dict(BitsStored=17, HighBit=16),
                "high bit past allocated": dict(HighBit=16),
                "pixel representation 2": dict(PixelRepresentation=2),
                "no photometric": dict(PhotometricInterpretation=None),
                "3 samples, MONOCHROME2": dict(SamplesPerPixel=3),
            }[case])
        return "bad.dcm"

    def test_each_damage_is_refused_with_what_the_file_says(self):
        cases = [
            ("rle cut by 10 bytes", r"truncated: its elements need \d+ bytes, the file has \d+$"),
            ("rle frame missing", r"3 frame\(s\), but the compressed pixel data holds 2 "
             r"fragment\(s\)$"),
            ("frames abc ", r"Number of Frames 'abc' is not a whole number of frames$"),
            ("frames 1e3 ", r"Number of Frames '1e3' is not a whole number of frames$"),
            ("frames 0x2 ", r"Number of Frames '0x2' is not a whole number of frames$"),
            ("frames -2  ", r"Number of Frames '-2' is not a whole number of frames$"),
            ("frames 0   ", r"Number of Frames 0; no frame to read$"),
            ("pixel data long", r"pixel data of 16388 bytes, its 2 frame\(s\) need 16384$"),
            ("pixel data short", r"pixel data of 16256 bytes, its 2 frame\(s\) need 16384$"),
            ("bits stored 0", r"inconsistent bits: 16 allocated, 0 stored, high bit 15$"),
            ("bits stored 17", r"inconsistent bits: 16 allocated, 17 stored, high bit 16$"),
            ("high bit past allocated", r"inconsistent bits: 16 allocated, 16 stored, high "
             r"bit 16$"),
            ("pixel representation 2", r"Pixel Representation 2; 0 \(unsigned\) and 1 "
             r"\(signed\) are defined$"),
            ("no photometric", r"no Photometric Interpretation \(0028,0004\)$"),
            ("3 samples, MONOCHROME2", r"Samples per Pixel 3 with MONOCHROME2, which has one "
             r"sample$"),
            ("hex intercept", r"Rescale Intercept '0x10' or Slope '' is not a decimal number$"),
        ]
        for case, why in cases:
            with self.subTest(case=case):
                name = self.made(case)
                before = sorted(os.listdir(self.dir))
                for args in (["info", "--pad", name], ["move", "--pad", name, "-o", "o.raw"]):
                    r = run(args, self.dir, timeout=30)
                    self.assertOneLineFault(r, name, why)
                    self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_reasons_survive_and_quote_the_file(self):
        # A path of 3,900 characters: the child's reason reaches the user.
        deep = os.path.join(*(["d" * 200] * 19))
        os.makedirs(self.path(deep))
        name = os.path.join(deep, "bad.dcm")
        make_dicom(self.path(name), np.zeros(64), rows=8, columns=8, bits_stored=16)
        remade(self.path(name), BitsStored=17, HighBit=16)
        self.assertOneLineFault(run(["info", "--pad", name], self.dir), name,
                                r"inconsistent bits: 16 allocated, 17 stored, high bit 16$")
        # A slope as the file writes it, not as a number prints.
        make_dicom(self.path("slope.dcm"), np.zeros(64), rows=8, columns=8, extra=[
            (0x00281052, "DS", "0.0"), (0x00281053, "DS", "2.50")])
        r = run(["info", "--pad", "slope.dcm"], self.dir)
        self.assertOneLineFault(r, "slope.dcm", r"Rescale Slope 2.50, Intercept 0.0 do not give")
        self.assertIn("rescale 2.50 x + 0.0, ", self.ok(
            ["info", "--pad", "--values", "stored", "slope.dcm"]).stdout)


class BombTest(DicomTestCase):
    """Small files that claim huge sizes: each is refused, for its reason,
    by the checks and the decoder's limits. (How fast and how small is
    measured by hand, not here.)"""

    def test_lying_sizes_are_refused(self):
        small = self.path("small.dcm")
        make_dicom(small, np.arange(64), rows=8, columns=8)
        with open(small, "rb") as f:
            good = f.read()
        at = good.rfind(b"\xe0\x7f\x10\x00OW")
        lying = good[:at + 8] + (0xFFFFFFF0).to_bytes(4, "little") + good[at + 12:]
        with open(self.path("lying.dcm"), "wb") as f:
            f.write(lying)
        # An encapsulated fragment that claims 4 GiB.
        subprocess.run([need_program("gdcmconv"), "--rle", small, self.path("rle.dcm")],
                       check=True)
        with open(self.path("rle.dcm"), "rb") as f:
            rle = f.read()
        item = rle.rfind(b"\xfe\xff\x00\xe0")
        with open(self.path("fragment.dcm"), "wb") as f:
            f.write(rle[:item + 4] + (0xFFFFFFF0).to_bytes(4, "little") + rle[item + 8:])
        # 2048 frames of blank, legal JPEG-LS of a few hundred bytes each.
        blank = self.path("blank.dcm")
        make_dicom(blank, np.zeros(512 * 512))
        subprocess.run([need_program("gdcmconv"), "--jpegls", blank, blank], check=True)
        ds = pydicom.dcmread(blank)
        frame = pydicom.encaps.generate_pixel_data_frame(ds.PixelData).__next__()
        ds.NumberOfFrames = 2048
        ds.PixelData = pydicom.encaps.encapsulate([frame] * 2048)
        ds.save_as(blank, write_like_original=False)
        # 2 GiB of nothing, named .dcm.
        with open(self.path("huge.dcm"), "wb") as f:
            f.truncate(2 << 30)
        cases = [
            ("lying.dcm", r"a length in it is larger than a file of \d+ bytes can hold"),
            ("fragment.dcm", r"a length in it is larger than a file of \d+ bytes can hold"),
            ("blank.dcm", r"2048 frame\(s\) of 512 x 512 take 1073741824 bytes from \d+: "
             r"more than 32 times the file and 32 MiB are not read$"),
            ("huge.dcm", r"not a DICOM file: no DICM after the 128-byte preamble$"),
        ]
        for name, why in cases:
            with self.subTest(name=name):
                self.assertLess(os.path.getsize(self.path(name)),
                                1 << 20 if name != "huge.dcm" else 3 << 30)
                self.assertOneLineFault(run(["info", "--pad", name], self.dir, timeout=60), name,
                                        why)


LABELS = {"L": (1, 0, 0), "R": (-1, 0, 0), "P": (0, 1, 0), "A": (0, -1, 0),
          "H": (0, 0, 1), "F": (0, 0, -1)}


def label_vector(label):
    return np.sum([LABELS[c] for c in label], axis=0)


class GeometryTest(DicomTestCase):
    """A derived image's geometry describes its pixels: marker pixels found
    in the input and the output lie at one patient position."""

    def markers(self):
        frame = np.zeros((512, 512), dtype=np.int64)
        rng = np.random.default_rng(5)
        spots = set()
        while len(spots) < 40:
            spots.add(tuple(rng.integers(20, 492, 2)))
        for k, (r, c) in enumerate(sorted(spots)):
            frame[r, c] = k + 1
        return frame

    @staticmethod
    def where(frame):
        """Marker number -> (row, column)."""
        return {int(frame[r, c]): (r, c) for r, c in zip(*np.nonzero(frame > 0))}

    @staticmethod
    def patient(ds, r, c):
        o = np.array(ds.ImageOrientationPatient, dtype=float)
        dr, dc = (float(x) for x in ds.PixelSpacing)
        return np.array(ds.ImagePositionPatient, dtype=float) + c * dc * o[:3] + r * dr * o[3:]

    def test_position_orientation_and_spacing_follow_the_pixels(self):
        frame = self.markers()
        tilt = np.deg2rad(20)
        x = [np.cos(tilt), np.sin(tilt), 0.0]
        y = [0.0, 0.0, -1.0]
        geometry = [(0x00200032, "DS", ["-120.5", "33.25", "410"]),
                    (0x00200037, "DS", ["%.8f" % v for v in x + y]),
                    (0x00280030, "DS", ["0.7", "0.9"]),
                    (0x00280034, "IS", ["7", "9"])]
        make_dicom(self.path("in.dcm"), frame, extra=geometry)
        make_dicom(self.path("zero.dcm"), np.zeros((512, 512)), extra=[
            (0x00200032, "DS", ["0", "0", "0"]), (0x00200037, "DS", [1, 0, 0, 0, 1, 0]),
            (0x00280030, "DS", ["1", "1"])])
        src = pydicom.dcmread(self.path("in.dcm"))
        before = self.where(frame)
        cases = [  # command, a quarter turn
            (["rotate", "in.dcm"], True),
            (["mirror", "in.dcm"], False),
            (["move", "--dx", "7", "--dy", "-4", "in.dcm"], False),
            (["rotate", "in.dcm", "+", "mirror"], True),
            (["rotate", "in.dcm", "+", "rotate", "+", "move", "--dx", "-3"], False),
            (["sub", "--dx", "3", "in.dcm", "zero.dcm"], False),
        ]
        for command, turned in cases:
            with self.subTest(command=command):
                self.ok(command + ["-o", "out.dcm"])
                out = pydicom.dcmread(self.path("out.dcm"))
                after = self.where(out.pixel_array.astype(np.int64))
                self.assertGreater(len(after), 30)
                for k, (r, c) in after.items():
                    np.testing.assert_allclose(self.patient(out, r, c),
                                               self.patient(src, *before[k]), atol=1e-4)
                want = (["0.9", "0.7"], [9, 7]) if turned else (["0.7", "0.9"], [7, 9])
                self.assertEqual([str(v) for v in out.PixelSpacing], want[0])
                self.assertEqual(list(out.PixelAspectRatio), want[1])
                os.remove(self.path("out.dcm"))

    def test_geometry_kept_per_frame_is_refused_not_left_wrong(self):
        make_dicom(self.path("enhanced.dcm"), self.markers())
        ds = pydicom.dcmread(self.path("enhanced.dcm"))
        group, position = Dataset(), Dataset()
        position.ImagePositionPatient = [0, 0, 0]
        group.PlanePositionSequence = [position]
        ds.SharedFunctionalGroupsSequence = [group]
        ds.save_as(self.path("enhanced.dcm"), write_like_original=False)
        r = run(["mirror", "enhanced.dcm", "-o", "out.dcm"], self.dir)
        self.assertOneLineFault(r, "out.dcm", r"its source keeps its geometry per frame")
        self.assertFalse(os.path.exists(self.path("out.dcm")))
        self.ok(["smooth", "--level", "1", "enhanced.dcm", "-o", "out.dcm"])

    def test_a_projection_keeps_its_patient_orientation_true(self):
        frame = self.markers()
        make_dicom(self.path("in.dcm"), frame, extra=[
            (0x00200020, "CS", ["A", "FR"]), (0x00181164, "DS", ["0.2", "0.3"])])
        before = self.where(frame)
        for command in (["rotate", "in.dcm"], ["mirror", "in.dcm"],
                        ["rotate", "in.dcm", "+", "rotate", "+", "rotate"],
                        ["move", "--dx", "5", "in.dcm"]):
            with self.subTest(command=command):
                self.ok(command + ["-o", "out.dcm"])
                out = pydicom.dcmread(self.path("out.dcm"))
                after = self.where(out.pixel_array.astype(np.int64))
                # The source step of one output column and one output row,
                # from the markers themselves.
                ks = sorted(after)
                a = np.array([[after[k][1], after[k][0], 1] for k in ks], dtype=float)
                b = np.array([[before[k][1], before[k][0]] for k in ks], dtype=float)
                fit = np.rint(np.linalg.lstsq(a, b, rcond=None)[0]).astype(int)
                along, down = (label_vector(l) for l in ("A", "FR"))
                for step, label in zip(fit[:2], out.PatientOrientation):
                    # step: source (column, row) per output column or row
                    np.testing.assert_array_equal(label_vector(label),
                                                  step[0] * along + step[1] * down)
                turned = fit[0][0] == 0
                self.assertEqual([str(v) for v in out.ImagerPixelSpacing],
                                 ["0.3", "0.2"] if turned else ["0.2", "0.3"])
                os.remove(self.path("out.dcm"))


class InputReplacedTest(DicomTestCase):
    def test_no_output_file_is_an_input_file(self):
        os.mkdir(self.path("run"))
        for i in range(2):
            make_dicom(self.path("run/IM%05d.dcm" % (i + 1)), np.full(512 * 512, i))
        os.mkdir(self.path("multi"))
        make_dicom(self.path("multi/IM00001.dcm"), np.arange(3 * 512 * 512) % 100, frames=3)
        os.link(self.path("run/IM00002.dcm"), self.path("link.dcm"))
        os.mkdir(self.path("taken"))
        os.mkdir(self.path("taken/IM00002.dcm"))
        cases = [  # command, the file named
            (["mirror", "run/", "-o", "run/IM00001.dcm"], "run/IM00001.dcm"),
            (["mirror", "run", "-o", "./run/"], "./run/IM00001.dcm"),
            (["mirror", "multi/IM00001.dcm", "-o", "multi/"], "multi/IM00001.dcm"),
            (["mirror", "run/", "-o", "link.dcm"], "link.dcm"),
            (["mirror", "link.dcm", "-o", "run/"], "run/IM00002.dcm"),
            (["mirror", "run", "-o", "taken/"], "taken/IM00002.dcm"),
        ]
        def state():
            listing = {}
            for root, dirs, files in os.walk(self.dir):
                for f in files:
                    with open(os.path.join(root, f), "rb") as h:
                        listing[os.path.join(root, f)] = h.read()
            return listing
        for args, named in cases:
            with self.subTest(args=args):
                before = state()
                r = run(args, self.dir)
                why = (r"not a regular file \(a folder\)" if named.startswith("taken")
                       else r"is also an input( \(.*\))?; --overwrite-input replaces it$")
                self.assertOneLineFault(r, named, why)
                self.assertEqual(state(), before)


class LeftoversTest(DicomTestCase):
    """Every temporary file of a run goes, whatever ends it, and a folder
    output of many files needs no descriptor per file."""

    FRAMES = 200

    def setUp(self):
        super().setUp()
        frames = RNG.integers(-1000, 1000, (self.FRAMES, 512, 512))
        with open(self.path("in.raw"), "wb") as f:
            f.write(raw_bytes(frames))

    def leftovers(self):
        return [os.path.join(root, f) for root, _, files in os.walk(self.dir)
                for f in files if f.startswith(".veldarin-")]

    def start(self, args, limit=None):
        def limited():
            if limit:
                resource.setrlimit(limit[0], (limit[1], limit[1]))
        return subprocess.Popen([TOOL] + args, cwd=self.dir, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, preexec_fn=limited)

    def test_a_signal_mid_folder_removes_every_temporary_file(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig):
                p = self.start(["mirror", "in.raw", "-o", "out/"])
                seen = 0
                while p.poll() is None and seen <= 20:
                    seen = len(self.leftovers())
                p.send_signal(sig)
                p.communicate(timeout=120)
                self.assertGreater(seen, 20, "the run ended before 20 files were written")
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(os.listdir(self.path("out")), [])

    def test_limits_are_errors_that_leave_nothing(self):
        cases = [  # command, limit, files it makes
            (["mirror", "in.raw", "-o", "out.raw"], (resource.RLIMIT_FSIZE, 4 << 20), 0),
            (["mirror", "in.raw", "-o", "cap.dcm"], (resource.RLIMIT_FSIZE, 4 << 20), 0),
            (["mirror", "in.raw", "-o", "out/"], (resource.RLIMIT_NOFILE, 64), self.FRAMES),
        ]
        for args, limit, made in cases:
            with self.subTest(args=args, limit=limit):
                p = self.start(args, limit)
                out, err = p.communicate(timeout=300)
                self.assertEqual(self.leftovers(), [])
                if made:
                    self.assertEqual(p.returncode, 0, err)
                    self.assertEqual(len(os.listdir(self.path("out"))), made)
                    shutil.rmtree(self.path("out"))
                    continue
                self.assertEqual(p.returncode, 1, err)
                self.assertRegex(err, r"^veldarin: %s: .*File too large\n$" % args[-1])
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.raw"])


class FolderTest(DicomTestCase):
    def test_a_folder_is_a_sequence_by_instance_number_then_name(self):
        os.mkdir(self.path("run"))
        files = [  # name, Instance Number
            ("b.dcm", 2), ("a.dcm", 2), ("c.dcm", 1), ("noext", 7), ("z.dcm", None)]
        frames = {}
        for i, (name, number) in enumerate(files):
            f = np.full((512, 512), 100 * i, dtype=np.int64)
            make_dicom(self.path("run/" + name), f, instance=number)
            frames[name] = f
        with open(self.path("run/notes.txt"), "w") as f:
            f.write("not DICOM\n")
        make_dicom(self.path("run/.hidden.dcm"), np.zeros((512, 512)), instance=0)
        order = ["c.dcm", "a.dcm", "b.dcm", "noext", "z.dcm"]
        for spelled in ("run", "run/"):
            with self.subTest(spelled=spelled):
                got = self.frames_read([spelled])
                np.testing.assert_array_equal(got, np.stack([frames[n] for n in order]))
                lines = self.ok(["info", spelled]).stdout.splitlines()
                self.assertEqual([l.split(":")[0] for l in lines],
                                 [os.path.join(spelled, n).replace("//", "/") for n in order])


def dciodvfy_errors(path, kinds=("Error",)):
    """dciodvfy's errors (or the kinds of message given), with the values
    they quote left out: an error a file inherits shows as the same error
    on another attribute's value."""
    out = subprocess.run([need_program("dciodvfy"), path], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True).stdout
    keys = set()
    for line in out.splitlines():
        if line.startswith(kinds):
            line = re.sub(r'"[^"]*"', '""', line)
            line = re.sub(r"= <[^>]*>", "= <>", line)
            line = re.sub(r"\(0x[0-9a-f]{4},0x[0-9a-f]{4}\).*", "", line)
            keys.add(line.strip())
    return keys


class WriteTest(DicomTestCase):
    """Written files, read back by pydicom and parsed by dcmdump and
    dciodvfy."""

    def decode(self, path):
        """pydicom's data set of a written file and its pixels after the
        modality LUT; JPEG-LS through dcmtk's dcmdjpls first."""
        ds = pydicom.dcmread(path)
        if ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.4.80":
            plain = self.path("plain.dcm")
            subprocess.run([need_program("dcmdjpls"), path, plain], check=True)
            pixels = pydicom.dcmread(plain).pixel_array
        else:
            pixels = ds.pixel_array
        values = apply_modality_lut(pixels, ds).astype(np.int64)
        # a class without a rescale stores an offset that the description names
        offset = re.search(r"stored value = value \+ (\d+)", ds.DerivationDescription)
        if offset and "RescaleIntercept" not in ds:
            values -= int(offset.group(1))
        return ds, pixels, values.reshape(-1, ds.Rows, ds.Columns)

    def check_parsers(self, path, source):
        r = subprocess.run([need_program("dcmdump"), "-q", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        new = dciodvfy_errors(path) - (dciodvfy_errors(source) if source else set())
        self.assertEqual(new, set())

    def test_derived_files_keep_the_input_and_give_the_frame_values(self):
        cases = [  # command, source, output, transfer syntax, signed
            (["smooth", "--level", "3", J2K_CT], J2K_CT, "ct.dcm", "1.2.840.10008.1.2.1", 1),
            (["rotate", "--pad", SMALL_CT], SMALL_CT, "small.dcm", "1.2.840.10008.1.2.1", 1),
            (["sub", "--mask-frame", "0", "--dx", "2", "--dy", "-1", XA_RUN], XA_RUN, "xa.dcm",
             "1.2.840.10008.1.2.1", 0),
            (["sub", "--mask-frame", "1", "--auto-shift", "3", XA_RUN], XA_RUN, "xa-shift.dcm",
             "1.2.840.10008.1.2.1", 0),
            (["sub", "--mask-frame", "0", "--compress", "jpeg-ls", XA_RUN], XA_RUN, "xa-ls.dcm",
             "1.2.840.10008.1.2.4.80", 0),
            (["smooth", "--level", "2", "--compress", "rle", J2K_CT], J2K_CT, "ct-rle.dcm",
             "1.2.840.10008.1.2.5", 1),
            (["sub", "--mask-frame", "0", XA_RUN], XA_RUN, "xa-folder/", None, 0),
        ]
        for command, source, output, syntax, signed in cases:
            with self.subTest(output=output):
                src = pydicom.dcmread(source)
                r = self.ok(command + ["-o", output])
                self.ok(command + ["-o", "want.raw"])
                want = read_raw(self.path("want.raw")).astype(np.int64)
                files = ([os.path.join(output, n) for n in sorted(os.listdir(self.path(output)))]
                         if output.endswith("/") else [output])
                got, seen_uids, series = [], set(), set()
                for name in files:
                    ds, stored, values = self.decode(self.path(name))
                    got.extend(values)
                    self.check_parsers(self.path(name), source)
                    if syntax:
                        self.assertEqual(ds.file_meta.TransferSyntaxUID, syntax)
                    self.assertEqual(ds.PixelRepresentation, signed)
                    self.assertEqual(ds.SOPClassUID, src.SOPClassUID)
                    kept = ["PatientName", "PatientID", "StudyInstanceUID", "Modality"]
                    if "WindowCenter" in src and command[0] != "sub":  # else made anew
                        kept += ["WindowCenter", "WindowWidth"]
                    if command[0] not in ("rotate", "mirror", "move"):  # GeometryTest
                        kept += ["PixelSpacing", "ImageOrientationPatient",
                                 "ImagePositionPatient"]
                    for keyword in kept:
                        self.assertEqual(ds.get(keyword), src.get(keyword), keyword)
                    self.assertEqual(list(ds.ImageType[:2]), ["DERIVED", "SECONDARY"])
                    self.assertTrue(ds.DerivationDescription.startswith(
                        "veldarin " + " ".join(a for a in command[:-1] if a != "--pad")
                        .replace("--compress jpeg-ls", "").replace("--compress rle", "")
                        .replace("  ", " ").strip()), ds.DerivationDescription)
                    ref = ds.SourceImageSequence[0]
                    self.assertEqual(ref.ReferencedSOPInstanceUID, src.SOPInstanceUID)
                    self.assertEqual(ref.ReferencedSOPClassUID, src.SOPClassUID)
                    self.assertNotEqual(ds.SOPInstanceUID, src.SOPInstanceUID)
                    self.assertNotEqual(ds.SeriesInstanceUID, src.SeriesInstanceUID)
                    seen_uids.add(ds.SOPInstanceUID)
                    series.add(ds.SeriesInstanceUID)
                    blank = values == v.BLANK
                    if "PixelPaddingValue" in ds:
                        self.assertTrue(np.array_equal(stored.reshape(blank.shape) ==
                                                       ds.PixelPaddingValue, blank))
                    else:
                        self.assertFalse(np.any(blank))
                self.assertEqual(len(seen_uids), len(files))
                self.assertEqual(len(series), 1)
                if output == "small.dcm":
                    # a 128 x 128 picture comes back at its size, where the
                    # quarter turn put it; the rest of the frame is blank
                    inside = np.zeros(want.shape, dtype=bool)
                    inside[:, :128, 384:] = True
                    self.assertTrue(np.all(want[~inside] == v.BLANK))
                    want = want[:, :128, 384:]
                np.testing.assert_array_equal(np.stack(got), want)
                if "--auto-shift" in command:
                    shifts = re.findall(r"shift dx (-?\d+) dy (-?\d+)", r.stdout)
                    self.assertIn("frame 1: shift dx %s dy %s" % shifts[0],
                                  pydicom.dcmread(self.path(files[0])).DerivationDescription)

    def test_a_capture_of_a_raw_sequence(self):
        frames = np.stack([RNG.integers(-4096, 4096, (512, 512)) for _ in range(3)])
        frames[:, :10, :] = v.BLANK
        with open(self.path("in.raw"), "wb") as f:
            f.write(raw_bytes(frames))
        for output, count in (("cap.dcm", 3), ("cap/", 3)):
            with self.subTest(output=output):
                self.ok(["mirror", "in.raw", "-o", output])
                files = ([os.path.join(output, n) for n in sorted(os.listdir(self.path(output)))]
                         if output.endswith("/") else [output])
                got = []
                for name in files:
                    ds, stored, values = self.decode(self.path(name))
                    self.check_parsers(self.path(name), None)
                    self.assertEqual(ds.SOPClassUID, "1.2.840.10008.5.1.4.1.1.7.3")
                    self.assertEqual(ds.PixelPaddingValue, v.BLANK + 32768)
                    got.extend(values)
                np.testing.assert_array_equal(np.stack(got), frames[:, :, ::-1])
                self.assertEqual(len(got), count)

    def test_the_output_rules_hold(self):
        cases = [
            (["move", J2K_CT, "-o", "fold/"], None, None),
            (["sub", "--mask-frame", "0", "two", "-o", "x.dcm"], 1, r"^veldarin: x.dcm: "
             r"its frames come from 2 files; write them to a folder \(x.dcm/\), one file per "
             r"frame\n$"),
            (["move", "--values", "stored", "ct.dcm", "-o", "ct.dcm"], 1,
             r"is also an input; --overwrite-input replaces it"),
            (["sub", "--values", "stored", "--mask-frame", "0", "--dx", "1", XA_RUN, "-o",
              "neg.dcm"], 1, r"^veldarin: neg.dcm: frame \d holds -\d+, which its unsigned "
             r"stored values cannot hold; leave out --values stored\n$"),
        ]
        shutil.copy(J2K_CT, self.path("ct.dcm"))
        os.mkdir(self.path("two"))
        for name in ("a.dcm", "b.dcm"):
            shutil.copy(J2K_CT, self.path("two/" + name))
        for args, code, pattern in cases:
            with self.subTest(args=args):
                before = sorted(os.listdir(self.dir))
                r = run(args, self.dir)
                if code is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    # a second run into the same folder replaces its files
                    # when asked to (dicom_series_test.py: when not)
                    self.ok(["move", SMALL_CT, "--pad", "--replace-series", "-o", "fold"])
                    self.assertEqual(os.listdir(self.path("fold")), ["IM00001.dcm"])
                    self.assertEqual(pydicom.dcmread(self.path("fold/IM00001.dcm")).Rows, 128)
                    self.assertEqual(sorted(os.listdir(self.dir)), sorted(before + ["fold"]))
                    continue
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertRegex(r.stderr, pattern)
                self.assertEqual(sorted(os.listdir(self.dir)), before)


class MaskTest(DicomTestCase):
    def xa_frames(self):
        return self.frames_read([XA_RUN])

    def test_fixed_shift_mask_subtraction_of_the_run(self):
        frames = self.xa_frames()
        for mask, dx, dy in ((0, 0, 0), (1, 3, -2), (3, -5, 4)):
            with self.subTest(mask=mask, dx=dx, dy=dy):
                r = self.ok(["sub", "--mask-frame", str(mask), "--dx", str(dx), "--dy",
                             str(dy), XA_RUN, "-o", "d.raw"])
                got = read_raw(self.path("d.raw"))
                want = [v.sub(f, frames[mask], dx, dy) for f in frames]
                np.testing.assert_array_equal(got, np.stack([w[0] for w in want]))
                self.assertRegex(r.stdout, r"^alignment case %d \(ALIGN_\w+\)\n$" % want[0][1])
                if dx == dy == 0:
                    self.assertFalse(np.any(got[mask]))

    def test_auto_shift_finds_a_shift_put_into_the_run(self):
        frames = self.xa_frames()
        # frames 1 .. 3 are the mask, frame 0 of the run, moved
        made = [frames[0]] + [v.move(frames[0], dx, dy) for dx, dy in ((3, -2), (-7, 5), (0, 8))]
        with open(self.path("moved.raw"), "wb") as f:
            f.write(raw_bytes(made))
        r = self.ok(["sub", "--mask-frame", "0", "--auto-shift", "8", "moved.raw",
                     "-o", "d.raw"])
        shifts = re.findall(r"^frame (\d+): shift dx (-?\d+) dy (-?\d+), mean absolute "
                            r"difference ([\d.]+)", r.stdout, re.M)
        self.assertEqual([(int(a), int(b), int(c)) for a, b, c, _ in shifts],
                         [(0, 0, 0), (1, 3, -2), (2, -7, 5), (3, 0, 8)])
        self.assertEqual({m for *_, m in shifts}, {"0.000"})
        got = read_raw(self.path("d.raw"))
        for i, (_, dx, dy, _) in enumerate(shifts):
            np.testing.assert_array_equal(got[i], v.sub(made[i], made[0], int(dx), int(dy))[0])
        # what the real run gives is the fixed subtraction at the printed shifts
        r = self.ok(["sub", "--mask-frame", "0", "--auto-shift", "4", XA_RUN, "-o", "x.raw"])
        got = read_raw(self.path("x.raw"))
        for i, dx, dy in re.findall(r"^frame (\d+): shift dx (-?\d+) dy (-?\d+)", r.stdout, re.M):
            np.testing.assert_array_equal(got[int(i)], v.sub(frames[int(i)], frames[0],
                                                             int(dx), int(dy))[0])

    def tie_frames(self, costs):
        """A frame with one pixel and a mask with one pixel per candidate
        shift: at shift (dx, dy) the only pair is the frame's pixel and the
        mask's pixel at (256 - dy, 256 - dx), whose difference is the cost."""
        a = np.full((512, 512), v.BLANK, dtype=np.int16)
        b = np.full((512, 512), v.BLANK, dtype=np.int16)
        a[256, 256] = 100
        for (dx, dy), cost in costs.items():
            b[256 - dy, 256 - dx] = 100 - cost
        return a, b

    def test_ties_and_the_search_window(self):
        cases = [  # radius, {shift: cost}, chosen shift
            (2, {(2, 0): 5, (1, 1): 5}, (2, 0)),            # least |dy| at equal |dx|+|dy|
            (2, {(1, 1): 5, (0, 2): 5, (2, 0): 5}, (2, 0)),
            (2, {(0, 1): 5, (1, 0): 5}, (1, 0)),
            (2, {(1, 1): 5, (-1, 1): 5, (1, -1): 5, (-1, -1): 5}, (-1, -1)),  # dy < 0 first
            (2, {(1, 1): 5, (-1, 1): 5}, (-1, 1)),          # then dx < 0
            (2, {(1, 1): 5, (1, -1): 5}, (1, -1)),
            (2, {(2, 0): 5, (-2, 0): 5}, (-2, 0)),
            (2, {(0, 2): 5, (0, -2): 5}, (0, -2)),
            (3, {(0, 0): 6, (3, 3): 5}, (3, 3)),            # a smaller mean wins
            (3, {(1, 0): 5, (-3, 2): 5, (0, 0): 5}, (0, 0)),
            (2, {(3, 0): 0, (2, 2): 1}, (2, 2)),            # outside the window: unseen
            (32, {(32, -32): 0, (-31, 31): 1}, (32, -32)),
            (1, {(5, 5): 0}, (0, 0)),                       # no overlap at all
        ]
        for radius, costs, chosen in cases:
            for op in ("sub", "avg"):
                with self.subTest(costs=costs, op=op):
                    a, b = self.tie_frames(costs)
                    with open(self.path("a.raw"), "wb") as f:
                        f.write(raw_bytes(a))
                    with open(self.path("b.raw"), "wb") as f:
                        f.write(raw_bytes(b))
                    r = self.ok([op, "--auto-shift", str(radius), "a.raw", "b.raw", "-o",
                                 "d.raw"])
                    m = re.match(r"shift dx (-?\d+) dy (-?\d+), ", r.stdout)
                    self.assertIsNotNone(m, r.stdout)
                    self.assertEqual((int(m.group(1)), int(m.group(2))), chosen)
                    if chosen not in costs:
                        self.assertIn("no overlap", r.stdout)
                    fn = v.sub if op == "sub" else (lambda *x: (v.avg(*x),))
                    np.testing.assert_array_equal(read_raw(self.path("d.raw"))[0],
                                                  fn(a, b, *chosen)[0])

    def test_search_against_every_shift_worked_out_here(self):
        # Sparse frames of few values: many shifts tie, and the means are
        # fractions of different counts.
        radius = 3
        for seed in range(4):
            with self.subTest(seed=seed):
                rng = np.random.default_rng(seed)
                a = np.full((512, 512), v.BLANK, dtype=np.int16)
                b = np.full((512, 512), v.BLANK, dtype=np.int16)
                a[200:220, 200:220] = rng.integers(0, 3, (20, 20))
                b[200:220, 200:220] = rng.integers(0, 3, (20, 20))
                a[rng.random((512, 512)) < 0.3] = v.BLANK
                b[rng.random((512, 512)) < 0.3] = v.BLANK
                with open(self.path("a.raw"), "wb") as f:
                    f.write(raw_bytes(a))
                with open(self.path("b.raw"), "wb") as f:
                    f.write(raw_bytes(b))
                r = self.ok(["sub", "--auto-shift", str(radius), "a.raw", "b.raw", "-o",
                             "d.raw"])
                best = None
                for dy in range(-radius, radius + 1):
                    for dx in range(-radius, radius + 1):
                        shifted = np.full((512, 512), v.BLANK, dtype=np.int64)
                        r0, r1 = max(0, dy), min(512, 512 + dy)
                        c0, c1 = max(0, dx), min(512, 512 + dx)
                        shifted[r0:r1, c0:c1] = b[r0 - dy:r1 - dy, c0 - dx:c1 - dx]
                        both = (a != v.BLANK) & (shifted != v.BLANK)
                        n = int(both.sum())
                        total = int(np.abs(a.astype(np.int64) - shifted)[both].sum())
                        key = (abs(dx) + abs(dy), abs(dy), abs(dx), dy, dx)
                        if n and (best is None or total * best[1] < best[0] * n or (
                                total * best[1] == best[0] * n and key < best[2])):
                            best = (total, n, key, dx, dy)
                self.assertEqual(r.stdout.split(", alignment")[0],
                                 "shift dx %d dy %d, mean absolute difference %.3f"
                                 % (best[3], best[4], best[0] / best[1]))

    def test_mask_and_search_faults(self):
        with open(self.path("two.raw"), "wb") as f:
            f.write(raw_bytes(np.zeros((2, 512, 512))))
        cases = [
            (["sub", "--mask-frame", "2", "two.raw", "-o", "d.raw"], 1,
             r"^veldarin: two.raw: --mask-frame 2, but it holds 2 frame\(s\), 0 \.\. 1\n$"),
            (["sub", "--mask-frame", "0", "--auto-shift", "2", "--dx", "1", "two.raw", "-o",
              "d.raw"], 2, r"--auto-shift finds the shift"),
            (["sub", "--mask-frame", "0", "--with", "two.raw", "two.raw", "-o", "d.raw"], 2,
             r"leave out --with"),
            (["rotate", "two.raw", "+", "sub", "--mask-frame", "0", "-o", "d.raw"], 2,
             r"first step of a chain"),
            (["avg", "--mask-frame", "0", "two.raw", "-o", "d.raw"], 2,
             r"--mask-frame does not apply to avg"),
            (["sub", "--auto-shift", "33", "two.raw", "two.raw", "-o", "d.raw"], 2,
             r"--auto-shift: 33 is outside 1 \.\. 32"),
            (["sub", "--mask-frame", "0", "two.raw", "-o", "d.pgm"], 1,
             r"a sequence of 2 frames is written only as"),
        ]
        for args, code, pattern in cases:
            with self.subTest(args=args):
                r = run(args, self.dir)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertRegex(r.stderr, pattern)
                self.assertEqual(sorted(os.listdir(self.dir)), ["two.raw"])


if __name__ == "__main__":
    unittest.main()
