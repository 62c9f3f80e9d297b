# SPDX-License-Identifier: BSD-3-Clause
"""examples/dicom_smooth.py on a folder of pydicom's own test files: run as a
user runs it (its own local cluster), against the in-process smoothing."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import numpy as np
import pydicom

import veldarin as v

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "dicom_smooth.py")
TEST_FILES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
# Signed and unsigned, both byte orders, implicit and explicit VR.
SLICES = ["CT_small.dcm", "MR_small.dcm", "MR_small_bigendian.dcm", "MR_small_implicit.dcm"]
LEFT_OUT = ["MR_small_RLE.dcm", "README.txt"]


class DicomExampleTest(unittest.TestCase):
    def test_a_folder_smoothed_on_the_cluster_and_written_back(self):
        with tempfile.TemporaryDirectory() as work:
            folder, out = os.path.join(work, "in"), os.path.join(work, "out")
            os.mkdir(folder)
            for name in SLICES + LEFT_OUT:
                shutil.copy(os.path.join(TEST_FILES, name), folder)
            done = subprocess.run(
                [sys.executable, EXAMPLE, "--input", folder, "--output", out, "--level", "4",
                 "--chunk", "3"], capture_output=True, text=True, timeout=300, cwd=work)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("left out, compressed pixel data: 1 (MR_small_RLE.dcm)", done.stdout)
            self.assertIn("4 slices in 2 tasks", done.stdout)
            self.assertEqual(sorted(os.listdir(out)), sorted(SLICES))
            for name in SLICES:
                with self.subTest(slice=name), warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    before = pydicom.dcmread(os.path.join(folder, name))
                    after = pydicom.dcmread(os.path.join(out, name))
                rows, cols = before.Rows, before.Columns
                frame = np.full((512, 512), v.BLANK, np.int16)
                frame[:rows, :cols] = before.pixel_array
                want = v.smooth(frame, 4)[:rows, :cols]
                got = after.pixel_array
                self.assertEqual(got.dtype, before.pixel_array.dtype)
                np.testing.assert_array_equal(got.astype(np.int16), want)
                self.assertFalse(np.array_equal(got, before.pixel_array), "not smoothed")
                for keyword in ("SOPInstanceUID", "PatientName", "Rows", "Columns",
                                "PixelRepresentation"):
                    self.assertEqual(after.get(keyword), before.get(keyword), keyword)
                self.assertEqual(after.file_meta.TransferSyntaxUID,
                                 before.file_meta.TransferSyntaxUID)
                self.assertIn("level 4", after.DerivationDescription)


if __name__ == "__main__":
    unittest.main()
