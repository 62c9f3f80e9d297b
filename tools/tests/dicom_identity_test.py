# SPDX-License-Identifier: BSD-3-Clause
"""What a derived DICOM file says about itself: its series, instance numbers,
coded derivation and references, the shift of every frame, the window it
stores, and that dciodvfy finds nothing in it that its input does not
already have.

Run: VELDARIN_TOOL=.../veldarin VELDARIN_LIBRARY=.../libveldarin.so \
     PYTHONPATH=python python3 dicom_identity_test.py
"""

import os
import re
import shutil
import unittest

import numpy as np
import pydicom
from pydicom.datadict import dictionary_VR
from pydicom.pixel_data_handlers.util import apply_modality_lut
from pydicom.uid import generate_uid

from dicom_test import (J2K_CT, SMALL_CT, XA_RUN, DicomTestCase, dciodvfy_errors,
                        make_dicom, package_file)

SMALL_MR = package_file("python3-pydicom", "MR_small.dcm")
BLANK = -2000
RNG = np.random.default_rng(7)
CT_CLASS = "1.2.840.10008.5.1.4.1.1.2"
XA_CLASS = "1.2.840.10008.5.1.4.1.1.12.1"
SC_CLASS = "1.2.840.10008.5.1.4.1.1.7"
SOURCE = ("121322", "Source image for image processing operation")
MASK = ("121321", "Mask image for image processing operation")
CODES = {  # operation: its Image Derivation code
    "move": ("113085", "Spatial resampling"),
    "rotate": ("113085", "Spatial resampling"),
    "mirror": ("113085", "Spatial resampling"),
    "sub": ("113062", "Pixel by pixel subtraction"),
    "avg": ("113049", "Pixel by pixel mean"),
    "smooth": ("113087", "Smoothing"),
    "sharpen": ("113086", "Edge enhancement"),
}


def make_file(path, sop_class, modality, pixels, signed=True, extra=()):
    """A 512 x 512 image of the given 16-bit (or, for uint8 pixels, 8-bit)
    values, one frame or more, with the attributes extra names."""
    pixels = np.asarray(pixels)
    extra = [("StudyInstanceUID", generate_uid()), ("SeriesInstanceUID", generate_uid()),
             ("PatientName", "Test^Patient"), ("PatientID", "P1")] + list(extra)
    return make_dicom(path, pixels, frames=pixels.shape[0] if pixels.ndim == 3 else 1,
                      bits_allocated=8 if pixels.dtype == np.uint8 else 16, signed=signed,
                      sop_class=sop_class, modality=modality,
                      extra=[(k, dictionary_VR(k), v) for k, v in extra])


def dciodvfy_messages(path):
    """dciodvfy's errors and warnings, their quoted values left out."""
    return dciodvfy_errors(path, ("Error", "Warning"))


def shifts_of(ds):
    """The column and row shift of each frame from the tool's private block."""
    block = ds.private_block(0x0009, "VELDARIN SHIFT")
    listed = lambda e: [int(x) for x in (block[e].value if block[e].VM > 1 else [block[e].value])]
    return list(zip(listed(0x10), listed(0x11))), int(block[0x12].value)


class IdentityTestCase(DicomTestCase):
    def written(self, output):
        if output.endswith("/"):
            return [pydicom.dcmread(os.path.join(self.path(output), n))
                    for n in sorted(os.listdir(self.path(output)))]
        return [pydicom.dcmread(self.path(output))]


class SeriesTest(IdentityTestCase):
    def test_series_instances_codes_and_references(self):
        # A CT folder of three files, numbered 7, 3, 5, with a series.
        os.mkdir(self.path("ct"))
        slices = {}
        ct_series = generate_uid()
        for number in (7, 3, 5):
            ds = make_file(self.path("ct/s%d.dcm" % number), CT_CLASS, "CT",
                           RNG.integers(-1000, 1000, (512, 512)),
                           extra=[("SeriesInstanceUID", ct_series),
                                  ("InstanceNumber", number), ("SeriesNumber", 4),
                                  ("SeriesDescription", "Chest 1mm"),
                                  ("RescaleIntercept", 0), ("RescaleSlope", 1)])
            slices[number] = ds.SOPInstanceUID
        long_name = "X" * 64
        j2k, xa = pydicom.dcmread(J2K_CT), pydicom.dcmread(XA_RUN)
        # the second frame of avg and sub --with: the same patient as J2K_CT
        make_file(self.path("long.dcm"), CT_CLASS, "CT", RNG.integers(-1000, 1000, (512, 512)),
                  extra=[("SeriesDescription", long_name), ("SeriesNumber", 12),
                         ("InstanceNumber", 9), ("RescaleIntercept", 0), ("RescaleSlope", 1),
                         ("PatientID", j2k.PatientID), ("PatientName", j2k.PatientName)])
        cases = [  # command, output, series number, description, instance numbers,
                   # references per file as (instance, frames, purpose)
            (["smooth", "--level", "3", "ct"], "o1/", 1004, "Chest 1mm SMOOTH 3", [3, 5, 7],
             [[(slices[n], None, SOURCE)] for n in (3, 5, 7)]),
            (["sharpen", "--level", "2", "long.dcm"], "o2.dcm", 1012, "X" * 54 + " SHARPEN 2",
             [9], [[(None, None, SOURCE)]]),
            (["rotate", J2K_CT, "+", "mirror"], "o3.dcm", 1002,
             "5/5mm Plain ROTATE + MIRROR", [21], [[(j2k.SOPInstanceUID, None, SOURCE)]]),
            (["sub", "--mask-frame", "1", "--auto-shift", "2", XA_RUN], "o4.dcm", 1001,
             "SUB mask 2 auto-shift 2", [int(xa.InstanceNumber)],
             [[(xa.SOPInstanceUID, None, SOURCE), (xa.SOPInstanceUID, [2], MASK)]]),
            (["sub", "--mask-frame", "0", XA_RUN], "o5/", 1001, "SUB mask 1", [1, 2, 3, 4],
             [[(xa.SOPInstanceUID, [f], SOURCE), (xa.SOPInstanceUID, [1], MASK)]
              for f in (1, 2, 3, 4)]),
            (["avg", "--dx", "1", "--dy", "0", J2K_CT, "long.dcm"], "o6.dcm", 1002,
             "5/5mm Plain AVG", [21], [[(j2k.SOPInstanceUID, None, SOURCE), (None, None, SOURCE)]]),
            (["sub", J2K_CT, "--with", "long.dcm", "+", "move", "--dx", "2", "--dy", "-1"],
             "o7.dcm", 1002, "5/5mm Plain SUB + MOVE dx 2 dy -1", [21],
             [[(j2k.SOPInstanceUID, None, SOURCE), (None, None, MASK)]]),
        ]
        long_uid = pydicom.dcmread(self.path("long.dcm")).SOPInstanceUID
        for command, output, number, description, instances, refs in cases:
            with self.subTest(command=command):
                self.ok(command + ["-o", output])
                files = self.written(output)
                sources = {pydicom.dcmread(os.path.join(self.path("ct"), n)).SeriesInstanceUID
                           for n in os.listdir(self.path("ct"))}
                self.assertEqual(len({f.SeriesInstanceUID for f in files}), 1)
                self.assertNotIn(files[0].SeriesInstanceUID,
                                 sources | {j2k.SeriesInstanceUID, xa.SeriesInstanceUID})
                self.assertEqual([f.InstanceNumber for f in files], instances)
                steps = [w for w in command if w in CODES]
                want_codes = []
                for op in steps:
                    if CODES[op] not in want_codes:
                        want_codes.append(CODES[op])
                for f, want_refs in zip(files, refs):
                    self.assertEqual(int(f.SeriesNumber), number)
                    self.assertEqual(f.SeriesDescription, description)
                    self.assertLessEqual(len(f.SeriesDescription), 64)
                    self.assertEqual(list(f.ImageType[:2]), ["DERIVED", "SECONDARY"])
                    self.assertEqual([(c.CodeValue, c.CodeMeaning, c.CodingSchemeDesignator)
                                      for c in f.DerivationCodeSequence],
                                     [c + ("DCM",) for c in want_codes])
                    got = []
                    for item in f.SourceImageSequence:
                        frames = item.get("ReferencedFrameNumber")
                        if frames is not None:
                            frames = [int(x) for x in (frames if isinstance(
                                frames, pydicom.multival.MultiValue) else [frames])]
                        purpose = item.PurposeOfReferenceCodeSequence
                        self.assertEqual(len(purpose), 1)
                        got.append((item.ReferencedSOPInstanceUID, frames,
                                    (purpose[0].CodeValue, purpose[0].CodeMeaning)))
                    want = [(uid or long_uid, fr, p) for uid, fr, p in want_refs]
                    self.assertEqual(got, want)


class ShiftTest(IdentityTestCase):
    def test_every_frame_of_a_200_frame_run_reads_back_its_shift(self):
        frames = 200
        base = RNG.integers(0, 256, (512 + 8, 512 + 8)).astype(np.uint8)
        moves = [(0, 0)] + [(int(RNG.integers(-3, 4)), int(RNG.integers(-3, 4)))
                            for _ in range(frames - 1)]
        # frame k is the mask moved by (dx, dy): its pixel (r, c) is the
        # mask's (r - dy, c - dx), the border new texture
        run = np.stack([base[4 - dy:4 - dy + 512, 4 - dx:4 - dx + 512] for dx, dy in moves])
        make_file(self.path("run.dcm"), XA_CLASS, "XA", run, signed=False,
                  extra=[("PixelIntensityRelationship", "LIN"), ("FrameTime", 33),
                         ("FrameIncrementPointer", 0x00181063)])
        with open(self.path("run.raw"), "wb") as f:
            f.write(run.astype("<i2").tobytes())
        for source in ("run.dcm", "run.raw"):
            with self.subTest(source=source):
                r = self.ok(["sub", "--mask-frame", "0", "--auto-shift", "3", source,
                             "-o", "out.dcm", "--threads", "4"])
                printed = [(int(a), int(b)) for a, b in
                           re.findall(r"shift dx (-?\d+) dy (-?\d+)", r.stdout)]
                self.assertEqual(printed, moves)
                ds = pydicom.dcmread(self.path("out.dcm"))
                self.assertEqual(shifts_of(ds), (moves, 3))
                # the description stays whole: it points at the block instead
                self.assertLessEqual(len(ds.DerivationDescription), 1024)
                self.assertIn("VELDARIN SHIFT", ds.DerivationDescription)
                self.assertNotIn("frame 35:", ds.DerivationDescription)

    def test_a_given_shift_and_a_file_per_frame(self):
        cases = [  # command, output, shifts per file, radius
            (["sub", "--mask-frame", "2", "--dx", "3", "--dy", "-2", XA_RUN], "f/",
             [[(3, -2)]] * 4, 0),
            (["avg", "--dx", "-1", "--dy", "4", J2K_CT, J2K_CT], "a.dcm", [[(-1, 4)]], 0),
        ]
        for command, output, shifts, radius in cases:
            with self.subTest(command=command):
                self.ok(command + ["-o", output])
                self.assertEqual([shifts_of(f) for f in self.written(output)],
                                 [(s, radius) for s in shifts])

    def test_a_source_block_is_replaced_not_kept(self):
        # the tool's output read again: its old block must not survive
        self.ok(["sub", "--mask-frame", "0", "--dx", "5", "--dy", "5", XA_RUN, "-o", "a.dcm"])
        self.ok(["smooth", "--level", "1", "a.dcm", "-o", "b.dcm"])
        ds = pydicom.dcmread(self.path("b.dcm"))
        self.assertNotIn("VELDARIN SHIFT", [ds[t].value for t in ds.keys()
                                            if t.group == 0x0009 and t.element < 0x100])
        self.ok(["sub", "--mask-frame", "1", "--dx", "-2", "--dy", "1", "a.dcm", "-o", "c.dcm"])
        self.assertEqual(shifts_of(pydicom.dcmread(self.path("c.dcm"))), ([(-2, 1)] * 4, 0))


class ConformanceTest(IdentityTestCase):
    def test_no_message_of_dciodvfy_that_the_input_lacks(self):
        make_file(self.path("sc.dcm"), SC_CLASS, "OT", RNG.integers(-500, 500, (512, 512)),
                  extra=[("ConversionType", "WSD"), ("RescaleIntercept", 0),
                         ("RescaleSlope", 1), ("RescaleType", "US")])
        inputs = [(SMALL_CT, ["--pad"]), (SMALL_MR, ["--pad"]), (XA_RUN, []),
                  (self.path("sc.dcm"), [])]
        ops = [["smooth", "--level", "2"], ["sharpen", "--level", "1"], ["rotate"],
               ["move", "--dx", "3", "--dy", "-2"], ["sub", "--auto-shift", "2", "SECOND"],
               ["avg", "SECOND"], ["sub", "SECOND", "--dx", "40", "--dy", "0"]]
        for source, pad in inputs:
            before = dciodvfy_messages(source)
            multi = int(getattr(pydicom.dcmread(source, stop_before_pixels=True),
                                "NumberOfFrames", 1)) > 1
            for op in ops:
                if multi and "SECOND" in op:
                    if op[0] != "sub":
                        continue  # avg takes no mask frame
                    op = [w for w in op if w != "SECOND"] + ["--mask-frame", "1"]
                command = [w if w != "SECOND" else source for w in op]
                out = "out/" if multi else "out.dcm"
                for output in ([out, "one.dcm"] if multi else [out]):
                    with self.subTest(source=os.path.basename(source), op=op, output=output):
                        self.ok(command[:1] + pad + [source] + command[1:] + ["-o", output])
                        for f in (sorted(os.listdir(self.path(output)))
                                  if output.endswith("/") else [""]):
                            path = os.path.join(self.path(output), f) if f else self.path(output)
                            self.assertEqual(dciodvfy_messages(path) - before, set())
                        if output.endswith("/"):
                            shutil.rmtree(self.path(output))


class WindowTest(IdentityTestCase):
    def values(self, ds):
        values = apply_modality_lut(ds.pixel_array, ds).astype(np.int64)
        return values, ds.pixel_array

    def test_a_window_from_the_pixels_without_blanks(self):
        padded = RNG.integers(-300, 900, (512, 512))
        padded[:, :40] = -1024  # the padding around a scan
        make_file(self.path("padded.dcm"), CT_CLASS, "CT", padded,
                  extra=[("PixelPaddingValue", -1024), ("RescaleIntercept", 0),
                         ("RescaleSlope", 1)])
        cases = [  # command, kept window (None: made from the pixels)
            (["sub", "--mask-frame", "0", "--dx", "6", "--dy", "-3", XA_RUN], None),
            (["sub", J2K_CT, J2K_CT, "--dx", "9", "--dy", "9"], None),  # 40 no longer holds
            (["smooth", "--level", "2", J2K_CT], "40"),
            (["smooth", "--level", "2", "--pad", SMALL_CT], None),
            (["move", "--dx", "5", "--dy", "5", "padded.dcm"], None),
            (["mirror", "in.raw"], None),
        ]
        raw = RNG.integers(-100, 100, (512, 512))
        raw[100:200, :] = BLANK
        raw.astype("<i2").tofile(self.path("in.raw"))
        for command, kept in cases:
            with self.subTest(command=command):
                self.ok(command + ["-o", "w.dcm"])
                self.ok(command + ["-o", "w.raw"])
                want_blank = np.fromfile(self.path("w.raw"), "<i2").reshape(-1, 512, 512) == BLANK
                ds = pydicom.dcmread(self.path("w.dcm"))
                # a smaller --pad picture is written at its own size
                want_blank = want_blank[:, :ds.Rows, :ds.Columns]
                values, stored = self.values(ds)
                blank = np.zeros(stored.shape, bool)
                if "PixelPaddingValue" in ds:
                    blank = stored == ds.PixelPaddingValue
                # the padding declared is exactly the blank pixels
                np.testing.assert_array_equal(blank.reshape(want_blank.shape), want_blank)
                if "padded.dcm" in command:
                    self.assertTrue(want_blank[0, :, 5:45].all())
                if kept is not None:
                    self.assertEqual(str(ds.WindowCenter), kept)
                    continue
                lo, hi = values[~blank].min(), values[~blank].max()
                width = hi - lo + 1
                self.assertEqual((float(ds.WindowCenter), float(ds.WindowWidth)),
                                 (lo + width / 2, float(width)))
                self.assertNotIn("WindowCenterWidthExplanation", ds)

    def test_a_streamed_folder_gives_each_file_the_window_of_its_own_pixels(self):
        # Three slices of one series without a window, each of another range.
        os.mkdir(self.path("ct"))
        uid = generate_uid()
        for i, top in enumerate((100, 400, 900)):
            make_file(self.path("ct/%d.dcm" % i), CT_CLASS, "CT",
                      RNG.integers(-top, top, (512, 512)),
                      extra=[("SeriesInstanceUID", uid), ("InstanceNumber", i + 1),
                             ("RescaleIntercept", 0), ("RescaleSlope", 1)])
        make_file(self.path("mask.dcm"), CT_CLASS, "CT", RNG.integers(-50, 50, (512, 512)),
                  extra=[("RescaleIntercept", 0), ("RescaleSlope", 1)])
        cases = [  # command, whether each file's window is its own (else the run's)
            (["smooth", "--level", "2", "ct"], True),
            (["move", "--dx", "7", "--dy", "-2", "ct"], True),
            # a subtraction holds the run: one window over all its files
            (["sub", "ct", "mask.dcm"], False),
        ]
        for command, own in cases:
            with self.subTest(command=command):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.ok(command + ["-o", "out/"])
                files = self.written("out/")
                self.assertEqual(len(files), 3)
                ranges = []
                for ds in files:
                    values, stored = self.values(ds)
                    kept = values[stored != ds.get("PixelPaddingValue", BLANK - 1)]
                    ranges.append((kept.min(), kept.max()))
                for ds, (lo, hi) in zip(files, ranges):
                    if not own:
                        lo, hi = min(r[0] for r in ranges), max(r[1] for r in ranges)
                    width = hi - lo + 1
                    self.assertEqual((float(ds.WindowCenter), float(ds.WindowWidth)),
                                     (lo + width / 2, float(width)))
                # the slices' ranges differ, so one window cannot pass for the other
                self.assertEqual(len(set(ranges)), 3)


if __name__ == "__main__":
    unittest.main()
