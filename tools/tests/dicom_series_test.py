# SPDX-License-Identifier: BSD-3-Clause
"""A DICOM folder as series: grouping and refusals, --each-series, pictures of
other sizes, files named without an extension, and folder outputs that would
read back as two runs.

Run: VELDARIN_TOOL=.../veldarin VELDARIN_LIBRARY=.../libveldarin.so \
     PYTHONPATH=python /usr/bin/python3 tools/tests/dicom_series_test.py
"""
import os
import re
import shutil
import unittest
import zlib

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

import veldarin as v
from dicom_test import NOT_IMAGE, XA_RUN, DicomTestCase, make_dicom, read_raw, run

SR_STORAGE = "1.2.840.10008.5.1.4.1.1.88.11"  # basic text report
DIRECTORY_STORAGE = "1.2.840.10008.1.3.10"
RNG = np.random.default_rng(26)


def picture(rows=512, columns=512, seed=0):
    """A CT picture in stored values (intercept -1024), none of them blank."""
    return np.random.default_rng(seed).integers(0, 3000, (rows, columns)).astype(np.int16)


def image(path, series, patient="P1", modality="CT", rows=512, columns=512, instance=1,
          number="3", description="AXIAL", seed=0, geometry=False):
    """One image of a series; returns its picture in modality values."""
    words = picture(rows, columns, seed)
    extra = [(0x00200013, "IS", str(instance)), (0x0020000E, "UI", series),
             (0x00200011, "IS", number), (0x0008103E, "LO", description),
             (0x00100020, "LO", patient), (0x00100010, "PN", patient + "^NAME"),
             (0x0020000D, "UI", "1.2.826.0.1.3680043.8.498.1"),
             (0x00281052, "DS", "-1024"), (0x00281053, "DS", "1")]
    if geometry:
        extra += [(0x00200032, "DS", ["-100", "-120", "30"]),
                  (0x00200037, "DS", ["1", "0", "0", "0", "1", "0"]),
                  (0x00280030, "DS", ["0.5", "0.7"])]  # rows 0.5 apart, columns 0.7
    ds = make_dicom(path, words.view(np.uint16), rows=rows, columns=columns, extra=extra)
    ds.Modality = modality
    ds.save_as(path, write_like_original=False)
    return words.astype(np.int64) - 1024


def bare(sop_class):
    """A data set of the class with its file meta information, nothing more."""
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = sop_class
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    return ds


def report(path, series):
    """A text report: DICOM without Pixel Data."""
    ds = bare(SR_STORAGE)
    ds.SOPClassUID, ds.SOPInstanceUID = SR_STORAGE, ds.file_meta.MediaStorageSOPInstanceUID
    ds.Modality, ds.SeriesInstanceUID, ds.PatientID = "SR", series, "P1"
    ds.ValueType, ds.ContinuityOfContent = "CONTAINER", "SEPARATE"
    ds.save_as(path, write_like_original=False)


def directory(path):
    """A media directory (DICOMDIR) with no records."""
    ds = bare(DIRECTORY_STORAGE)
    ds.FileSetID = "VELDARIN"
    ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity = 0
    ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity = 0
    ds.FileSetConsistencyFlag = 0
    ds.DirectoryRecordSequence = []
    pydicom.filewriter.dcmwrite(path, ds, write_like_original=False)


def frame_of(values):
    """A picture as the tool holds it: top left of 512 x 512, blank around."""
    out = np.full((512, 512), v.BLANK, dtype=np.int64)
    r, c = min(512, values.shape[0]), min(512, values.shape[1])
    out[:r, :c] = values[:r, :c]
    return out


def stats_line(values):
    data = values[values != v.BLANK]
    return "%d x %d, min %d, max %d, blank %d, crc32 %08x" % (
        values.shape[1], values.shape[0], data.min(), data.max(), values.size - data.size,
        zlib.crc32(values.astype("<i2").tobytes()))


class SeriesTest(DicomTestCase):
    S1, S2 = "1.2.826.0.1.3680043.8.498.11", "1.2.826.0.1.3680043.8.498.22"

    def listing(self, folder):
        return sorted(os.listdir(self.path(folder)))

    def test_a_folder_that_mixes_pictures_is_refused_before_any_work(self):
        s1, s2 = self.S1, self.S2
        cases = [  # name, files (name, keyword arguments of image), extra args, message
            ("two series", [("a.dcm", dict(series=s1)),
                            ("b.dcm", dict(series=s2, number="4", description="CORONAL")),
                            ("c.dcm", dict(series=s2, number="4", description="CORONAL",
                                           instance=2))], [],
             r"holds 2 series; name the folder of one, or --each-series runs each on its "
             r"own:\n  " + re.escape(s1) + r": CT, series 3 'AXIAL', patient 'P1', 1 file\n  "
             + re.escape(s2) + r": CT, series 4 'CORONAL', patient 'P1', 2 files\n$"),
            ("two patients", [("a.dcm", dict(series=s1)),
                              ("b.dcm", dict(series=s1, patient="P2", instance=2))], [],
             r"its series '" + re.escape(s1) + r"' mixes patients \(Patient ID\): 'P1' in "
             r".*a\.dcm, 'P2' in .*b\.dcm\n$"),
            ("two sizes", [("a.dcm", dict(series=s1)),
                           ("b.dcm", dict(series=s1, rows=256, columns=256, instance=2))],
             ["--pad"], r"its series '" + re.escape(s1) + r"' mixes picture sizes: "
             r"512 x 512 in .*a\.dcm, 256 x 256 in .*b\.dcm\n$"),
            ("two modalities", [("a.dcm", dict(series=s1)),
                                ("b.dcm", dict(series=s1, modality="MR", instance=2))], [],
             r"its series '" + re.escape(s1) + r"' mixes modalities: 'CT' in .*a\.dcm, "
             r"'MR' in .*b\.dcm\n$"),
        ]
        for name, files, extra, message in cases:
            for command in (["move"], ["sub", "--mask-frame", "0"], ["preview"]):
                with self.subTest(case=name, command=command[0]):
                    folder = self.path("in")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.mkdir(folder)
                    for file, kwargs in files:
                        image(os.path.join(folder, file), **kwargs)
                    out = "out.png" if command == ["preview"] else "out/"
                    r = run(command + extra + ["in", "-o", out], self.dir)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertRegex(r.stderr, r"^veldarin: in: " + message)
                    self.assertEqual(self.listing("."), ["in"])

    def test_a_directory_and_a_report_in_a_folder_are_skipped_with_a_note(self):
        os.mkdir(self.path("in"))
        want = [image(self.path("in/%d.dcm" % i), self.S1, instance=i, seed=i)
                for i in (1, 2)]
        directory(self.path("in/DICOMDIR"))
        report(self.path("in/report"), self.S2)  # its own series, no extension
        shutil.copy(NOT_IMAGE, self.path("in/plan.dcm"))  # an RT plan, another patient's
        r = self.ok(["move", "in", "-o", "out.raw"])
        self.assertEqual(sorted(r.stderr.splitlines()), [
            "veldarin: note: in/DICOMDIR: skipped, a DICOMDIR (the index of a medium) "
            "holds no image",
            "veldarin: note: in/plan.dcm: skipped, a DICOM file without an image (no Pixel "
            "Data)",
            "veldarin: note: in/report: skipped, a DICOM file without an image (no Pixel "
            "Data)"])
        np.testing.assert_array_equal(read_raw(self.path("out.raw")), np.stack(want))
        # info lists a folder of several series, then every frame of each
        image(self.path("in/3.dcm"), self.S2, number="7", description="LOCALIZER", seed=3)
        lines = self.ok(["info", "in"]).stdout.splitlines()
        self.assertEqual(lines[:3], [
            "in: 2 series:",
            "  %s: CT, series 3 'AXIAL', patient 'P1', 2 files" % self.S1,
            "  %s: CT, series 7 'LOCALIZER', patient 'P1', 1 file" % self.S2])
        self.assertEqual([line.split(":")[0] for line in lines[3:]],
                         ["in/1.dcm", "in/2.dcm", "in/3.dcm"])
        # named alone, a file without an image is still an error
        r = run(["info", "in/report"], self.dir)
        self.assertOneLineFault(r, "in/report", r"a DICOM file without an image")

    def test_a_second_input_of_another_patient_is_refused(self):
        a = image(self.path("a.dcm"), self.S1, seed=4)
        b = image(self.path("same.dcm"), self.S2, seed=3)  # the same patient
        image(self.path("other.dcm"), self.S1, patient="P2", seed=3)
        for args in (["sub", "a.dcm", "other.dcm"], ["avg", "a.dcm", "other.dcm"],
                     ["smooth", "--level", "1", "a.dcm", "+", "sub", "--with", "other.dcm"]):
            with self.subTest(args=args):
                r = run(args + ["-o", "out.dcm"], self.dir)
                self.assertOneLineFault(
                    r, "other.dcm", r"holds another patient \(Patient ID 'P2', a\.dcm 'P1'\); "
                    r"frames of two patients are not combined\n$")
                self.assertFalse(os.path.exists(self.path("out.dcm")))
        # the same patient in another series is a second frame as before
        self.ok(["sub", "a.dcm", "same.dcm", "-o", "d.raw"])
        np.testing.assert_array_equal(read_raw(self.path("d.raw"))[0],
                                      v.sub(a.astype(np.int16), b.astype(np.int16))[0])

    def test_each_series_writes_one_folder_per_series(self):
        os.mkdir(self.path("in"))
        want = {self.S1: [image(self.path("in/a1.dcm"), self.S1, patient="P1", seed=1)],
                self.S2: [image(self.path("in/b%d.dcm" % i), self.S2, patient="P2",
                                modality="MR", instance=i, seed=10 + i) for i in (2, 1)][::-1]}
        r = self.ok(["mirror", "--each-series", "in", "-o", "out/"])
        self.assertEqual(self.listing("out"), sorted(want))
        self.assertEqual(r.stderr, "".join("veldarin: series %s -> out/%s/\n" % (s, s)
                                           for s in (self.S1, self.S2)))
        new_series = set()
        for source, frames in want.items():
            names = self.listing("out/" + source)
            self.assertEqual(names, ["IM%05d.dcm" % (i + 1) for i in range(len(frames))])
            for name, frame in zip(names, frames):
                ds = pydicom.dcmread(self.path("out/%s/%s" % (source, name)))
                self.assertEqual(ds.PatientID, "P1" if source == self.S1 else "P2")
                self.assertNotEqual(ds.SeriesInstanceUID, source)
                new_series.add(ds.SeriesInstanceUID)
                np.testing.assert_array_equal(ds.pixel_array, frame[:, ::-1])
            # each folder reads back as one series
            self.ok(["info", "out/" + source])
        self.assertEqual(len(new_series), 2)
        for output, message in (("out.dcm", r"--each-series writes each series to a folder "
                                 r"of its own: name a folder \(-o DIR/\)\n$"),
                                ("out.raw", r"--each-series writes")):
            with self.subTest(output=output):
                r = run(["mirror", "--each-series", "in", "-o", output], self.dir)
                self.assertOneLineFault(r, output, message)
        # a series folder that holds an earlier run is refused before any is written
        before = {s: self.listing("out/" + s) for s in want}
        shutil.rmtree(self.path("out/" + self.S1))
        r = run(["mirror", "--each-series", "in", "-o", "out/"], self.dir)
        self.assertRegex(r.stderr, r"^veldarin: out/%s/: holds 2 DICOM file" % self.S2)
        self.assertEqual(self.listing("out"), [self.S2])
        self.ok(["mirror", "--each-series", "--replace-series", "in", "-o", "out/"])
        self.assertEqual({s: self.listing("out/" + s) for s in want}, before)


class SizeTest(DicomTestCase):
    def test_info_gives_a_picture_of_any_size_at_that_size(self):
        for rows, columns in ((256, 256), (1024, 1024), (100, 700)):
            with self.subTest(size=(rows, columns)):
                values = image(self.path("p.dcm"), "1.2.3.4", rows=rows, columns=columns,
                               seed=rows)
                values[5, :50] = v.BLANK  # stored -976 is not padding, -2000 HU is blank
                ds = pydicom.dcmread(self.path("p.dcm"))
                words = (values + 1024).astype(np.uint16)
                ds.PixelData = words.tobytes()
                ds.save_as(self.path("p.dcm"))
                line = self.ok(["info", "p.dcm"]).stdout
                self.assertEqual(line.split("; ")[0], "p.dcm: " + stats_line(values))
                # --pad gives the frame the operations hold
                line = self.ok(["info", "--pad", "p.dcm"]).stdout
                self.assertEqual(line.split("; ")[0], "p.dcm: " + stats_line(frame_of(values)))

    def test_info_gives_each_frame_of_a_multi_frame_picture(self):
        words = RNG.integers(0, 4000, (3, 200, 300)).astype(np.uint16)
        words[1] = 0  # a frame of padding alone
        make_dicom(self.path("m.dcm"), words, rows=200, columns=300, frames=3,
                   extra=[(0x00280120, "SS", 0)])
        values = np.where(words == 0, v.BLANK, words.astype(np.int64))
        lines = [line.split("; ")[0] for line in
                 self.ok(["info", "m.dcm"]).stdout.splitlines()]
        self.assertEqual(lines, [
            "m.dcm: frame 1 of 3: " + stats_line(values[0]),
            "m.dcm: frame 2 of 3: 300 x 200, min none, max none, blank 60000, crc32 %08x"
            % zlib.crc32(values[1].astype("<i2").tobytes()),
            "m.dcm: frame 3 of 3: " + stats_line(values[2])])

    def test_a_smaller_picture_comes_back_at_its_size_where_the_steps_put_it(self):
        values = image(self.path("p.dcm"), "1.2.3.4", rows=256, columns=192, geometry=True)
        cases = [  # command, expected picture, position of its first pixel
            (["move", "--pad"], values, [-100, -120, 30]),
            # a quarter turn: dst(R, C) = src(H - 1 - C, R); the first pixel is
            # the source's last row, 255 rows of 0.5 down
            (["rotate", "--pad"], np.rot90(values, -1), [-100, -120 + 255 * 0.5, 30]),
            (["mirror", "--pad"], values[:, ::-1], [-100 + 191 * 0.7, -120, 30]),
            # moved 10 right and 20 down: the part past the frame is gone
            (["move", "--pad", "--dx", "10", "--dy", "300"], values[:212], [-100, -120, 30]),
        ]
        for command, want, position in cases:
            with self.subTest(command=command):
                r = self.ok(command + ["p.dcm", "-o", "out.dcm"])
                self.assertEqual(r.stderr, "")
                ds = pydicom.dcmread(self.path("out.dcm"))
                self.assertEqual((ds.Rows, ds.Columns), want.shape)
                np.testing.assert_array_equal(ds.pixel_array, want)
                np.testing.assert_allclose([float(x) for x in ds.ImagePositionPatient],
                                           position, atol=1e-6)
                self.assertNotIn("cut", ds.DerivationDescription)

    def test_a_folder_streamed_to_a_folder_keeps_each_picture_at_its_size(self):
        # the files of a folder come one at a time: each is written as the
        # same file alone would be, at its own size, where the steps put it
        os.mkdir(self.path("in"))
        for i in (1, 2):
            image(self.path("in/%d.dcm" % i), "1.2.3.4", rows=256, columns=192,
                  instance=i, seed=i, geometry=True)
        for command in (["rotate", "--pad"], ["move", "--pad", "--dx", "10", "--dy", "300"],
                        ["smooth", "--level", "2", "--pad"]):
            with self.subTest(command=command):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                self.ok(command + ["in", "-o", "out/"])
                for i in (1, 2):
                    self.ok(command + ["in/%d.dcm" % i, "-o", "alone.dcm"])
                    alone = pydicom.dcmread(self.path("alone.dcm"))
                    ds = pydicom.dcmread(self.path("out/IM%05d.dcm" % i))
                    self.assertEqual((ds.Rows, ds.Columns), (alone.Rows, alone.Columns))
                    np.testing.assert_array_equal(ds.pixel_array, alone.pixel_array)
                    self.assertEqual(ds.ImagePositionPatient, alone.ImagePositionPatient)

    def test_a_larger_picture_is_cut_with_a_warning_and_a_note(self):
        values = image(self.path("big.dcm"), "1.2.3.4", rows=1024, columns=600)
        for output in ("big-out.dcm", "big-out.raw"):
            with self.subTest(output=output):
                r = self.ok(["smooth", "--level", "0", "--pad", "big.dcm", "-o", output])
                self.assertEqual(r.stderr, "veldarin: warning: big.dcm: picture of 600 x 1024 "
                                 "cut to its top-left 512 x 512 (--pad)\n")
        ds = pydicom.dcmread(self.path("big-out.dcm"))
        self.assertEqual((ds.Rows, ds.Columns), (512, 512))
        np.testing.assert_array_equal(ds.pixel_array, values[:512, :512])
        self.assertIn("; picture of 600 x 1024 cut to its top-left 512 x 512 (--pad)",
                      ds.DerivationDescription)


class NamingTest(DicomTestCase):
    def test_a_dicom_file_is_known_by_its_preamble_whatever_its_name(self):
        values = image(self.path("source.dcm"), "1.2.3.4")
        for name in ("IMAGE1", "1.2.826.0.1.3680043.8.498.77", "scan.IMA"):
            with self.subTest(name=name):
                shutil.copy(self.path("source.dcm"), self.path(name))
                self.assertRegex(self.ok(["info", name]).stdout,
                                 r"^%s: 512 x 512, .*; CT, 16 bits" % re.escape(name))
                self.ok(["move", name, "-o", "out.raw"])
                np.testing.assert_array_equal(read_raw(self.path("out.raw"))[0], values)
        with open(self.path("NOTDICOM"), "wb") as f:
            f.write(bytes(200))
        self.assertOneLineFault(run(["info", "NOTDICOM"], self.dir), "NOTDICOM",
                                r"unknown format")


class OutputFolderTest(DicomTestCase):
    def run_into(self, source, extra=()):
        return run(["mirror"] + list(extra) + [source, "-o", "out/"], self.dir)

    def series_of(self, folder):
        return {pydicom.dcmread(os.path.join(self.path(folder), n)).SeriesInstanceUID
                for n in os.listdir(self.path(folder)) if n.endswith(".dcm")}

    def test_a_folder_of_another_run_is_refused_or_replaced_whole(self):
        os.mkdir(self.path("three"))
        for i in (1, 2, 3):
            image(self.path("three/%d.dcm" % i), "1.2.3.4", instance=i, seed=i)
        one = image(self.path("one.dcm"), "1.2.3.5", seed=9)
        self.assertEqual(self.run_into("three").returncode, 0)
        with open(self.path("out/notes.txt"), "w") as f:
            f.write("kept")
        first = sorted(os.listdir(self.path("out")))
        earlier = self.series_of("out")
        # another input, and the same command again: both a new series
        for source in ("one.dcm", "three"):
            with self.subTest(source=source):
                r = self.run_into(source)
                self.assertOneLineFault(r, "out/", r"holds 3 DICOM file\(s\) already "
                                        r"\(out/IM00001\.dcm, \.\.\.\); a run writes a new "
                                        r"series, so it would read back as two: "
                                        r"--replace-series removes them once the new files "
                                        r"are written\n$")
                self.assertEqual(sorted(os.listdir(self.path("out"))), first)
        # a run that fails on the way keeps the earlier files
        r = run(["sub", "--values", "stored", "--mask-frame", "0", "--dx", "1", XA_RUN,
                 "--replace-series", "-o", "out/"], self.dir)
        self.assertRegex(r.stderr, r"^veldarin: out/: frame \d holds -\d+, which its unsigned "
                         r"stored values cannot hold")
        self.assertEqual(self.series_of("out"), earlier)
        r = self.run_into("one.dcm", ["--replace-series"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["IM00001.dcm", "notes.txt"])
        (new,) = self.series_of("out")
        self.assertNotIn(new, earlier)
        np.testing.assert_array_equal(
            pydicom.dcmread(self.path("out/IM00001.dcm")).pixel_array, one[:, ::-1])

    def test_replace_series_never_removes_an_input(self):
        os.mkdir(self.path("out"))
        image(self.path("out/scan.dcm"), "1.2.3.4")
        r = self.run_into("out/scan.dcm", ["--replace-series"])
        self.assertOneLineFault(r, "out/scan.dcm", r"is also an input; --overwrite-input")
        self.assertEqual(os.listdir(self.path("out")), ["scan.dcm"])


if __name__ == "__main__":
    unittest.main()
