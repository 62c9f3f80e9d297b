# SPDX-License-Identifier: BSD-3-Clause
"""A DICOM folder at the speed of the disk: times `veldarin smooth --level 3`
on folders of uncompressed 512 x 512 CT slices (16-bit signed, rescale
-1024, the headers of a scanner's series) against a pydicom + numpy loop
that only reads and writes the same files, and prints the ratios against
the goals:
  - 300 files smoothed in at most 0.5 x the time of the loop on them;
  - 1,000 files in at most 3.6 x the time of 300 (linear);
  - the tool's peak resident size the same for 300 and 1,000 files (a
    per-frame operation streams; a mask search holds the series).
Each command runs ROUNDS times (default 5) with the input in the page cache
and its output removed before each run; the fastest run counts. A
benchmark, not a test: it prints, and fails only if a command fails.

  VELDARIN_TOOL=build/native/bin/veldarin /usr/bin/python3 \
      bench/dicom_series_bench.py [DIR] [ROUNDS]
"""

import os
import shutil
import subprocess
import sys
import time

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
COUNTS = (300, 1000)


def make_series(folder, count):
    """count CT slices of one series, 1 mm apart, named by their number."""
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(count)
    study, series, frame_of_reference = generate_uid(), generate_uid(), generate_uid()
    yy, xx = np.mgrid[-256:256, -256:256]
    body = (xx * xx + yy * yy) < 220 * 220
    for i in range(count):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = CT_STORAGE
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SpecificCharacterSet = "ISO_IR 100"
        ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
        ds.SOPClassUID = CT_STORAGE
        ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
        ds.StudyDate = ds.SeriesDate = ds.ContentDate = "20260102"
        ds.StudyTime = ds.SeriesTime = ds.ContentTime = "101500"
        ds.AccessionNumber = "A123456"
        ds.Modality = "CT"
        ds.Manufacturer = "Bench Scanners"
        ds.InstitutionName = "General Hospital"
        ds.ReferringPhysicianName = "Doe^Jane"
        ds.StationName = "CT01"
        ds.StudyDescription = "CHEST"
        ds.SeriesDescription = "AXIAL 1.0"
        ds.ManufacturerModelName = "Model 64"
        ds.PatientName = "Bench^Patient"
        ds.PatientID = "P000001"
        ds.PatientBirthDate = "19600101"
        ds.PatientSex = "O"
        ds.BodyPartExamined = "CHEST"
        ds.SliceThickness = "1.0"
        ds.KVP = "120"
        ds.DataCollectionDiameter = "500"
        ds.ReconstructionDiameter = "350"
        ds.ExposureTime = "500"
        ds.XRayTubeCurrent = "200"
        ds.ConvolutionKernel = "STANDARD"
        ds.PatientPosition = "HFS"
        ds.StudyInstanceUID = study
        ds.SeriesInstanceUID = series
        ds.StudyID = "1"
        ds.SeriesNumber = 2
        ds.AcquisitionNumber = 1
        ds.InstanceNumber = i + 1
        ds.ImagePositionPatient = [-175.0, -175.0, -0.5 - i]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.FrameOfReferenceUID = frame_of_reference
        ds.PositionReferenceIndicator = ""
        ds.SliceLocation = -0.5 - i
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.Rows = ds.Columns = 512
        ds.PixelSpacing = [0.68359375, 0.68359375]
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
        ds.PixelRepresentation = 1
        ds.WindowCenter, ds.WindowWidth = "40", "400"
        ds.RescaleIntercept, ds.RescaleSlope, ds.RescaleType = "-1024", "1", "HU"
        hu = np.where(body, rng.integers(-100, 200, (512, 512)), -1000)
        ds.PixelData = (hu + 1024).astype("<i2").tobytes()
        ds.save_as(os.path.join(folder, "CT%06d.dcm" % (i + 1)),
                   write_like_original=False)


def pydicom_loop(src, dst):
    """What a script does at the least: read each file, its pixels as an
    array, and write it back."""
    os.makedirs(dst, exist_ok=True)
    for name in sorted(os.listdir(src)):
        ds = pydicom.dcmread(os.path.join(src, name))
        pixels = ds.pixel_array
        ds.PixelData = pixels.tobytes()
        ds.save_as(os.path.join(dst, name))


def timed(run, dst):
    """Wall seconds of one run, its output removed and the disk synced first."""
    shutil.rmtree(dst, ignore_errors=True)
    os.sync()
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def tool_run(tool, src, dst):
    def run():
        r = subprocess.run([tool, "smooth", "--level", "3", src, "-o", dst + "/"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            sys.exit("veldarin failed: " + r.stderr.decode())
    return run


def peak_kib(tool, src, dst):
    """Peak resident size of one run of the tool, from /usr/bin/time -v."""
    shutil.rmtree(dst, ignore_errors=True)
    r = subprocess.run(["/usr/bin/time", "-v", tool, "smooth", "--level", "3", src,
                        "-o", dst + "/"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True)
    if r.returncode != 0:
        sys.exit("veldarin failed: " + r.stderr)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    sys.exit("no peak resident size from /usr/bin/time")


def loop_in_child(src, dst):
    """The pydicom loop in a process of its own, as the tool runs."""
    def run():
        subprocess.run([sys.executable, __file__, "--loop", src, dst], check=True)
    return run


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--loop":
        return pydicom_loop(sys.argv[2], sys.argv[3])
    tool = os.environ.get("VELDARIN_TOOL", "build/native/bin/veldarin")
    work = sys.argv[1] if len(sys.argv) > 1 else "build/bench-dicom"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    os.makedirs(work, exist_ok=True)
    with open("/proc/cpuinfo") as f:
        cpu = [l.split(":", 1)[1].strip() for l in f if l.startswith("model name")]
    print("%s, %d logical processors; %s" % (cpu[0] if cpu else "unknown processor",
                                             len(cpu), tool), flush=True)
    times, peaks = {}, {}
    for count in COUNTS:
        src = os.path.join(work, "in%d" % count)
        if len(os.listdir(src) if os.path.isdir(src) else []) != count:
            shutil.rmtree(src, ignore_errors=True)
            print("making %s: %d CT slices" % (src, count), flush=True)
            make_series(src, count)
        dst = os.path.join(work, "out")
        subprocess.run(["cat"] + [os.path.join(src, n) for n in os.listdir(src)],
                       stdout=subprocess.DEVNULL, check=True)  # into the page cache
        tool_best = min(timed(tool_run(tool, src, dst), dst) for _ in range(rounds))
        loop_best = min(timed(loop_in_child(src, dst), dst) for _ in range(rounds))
        peaks[count] = min(peak_kib(tool, src, dst) for _ in range(2))
        times[count] = (tool_best, loop_best)
        print("%5d files: veldarin smooth %.3f s (%.2f ms a file), pydicom loop %.3f s, "
              "peak %d KiB" % (count, tool_best, 1000 * tool_best / count, loop_best,
                               peaks[count]), flush=True)
        shutil.rmtree(dst, ignore_errors=True)
    small, large = COUNTS
    print("tool / pydicom loop at %d files: %.2f (goal <= 0.5)"
          % (small, times[small][0] / times[small][1]))
    print("tool at %d / at %d files: %.2f (goal <= 3.6)"
          % (large, small, times[large][0] / times[small][0]))
    print("peak resident size at %d / at %d files: %.2f (goal: 1.00, per-frame "
          "operations stream)" % (large, small, peaks[large] / peaks[small]))


if __name__ == "__main__":
    main()
