# SPDX-License-Identifier: BSD-3-Clause
"""Writes the DICOM reader's seed inputs to fuzz/corpus/dicom: small valid
files of each pixel layout the reader takes, the same in each compressed
transfer syntax (through gdcmconv), a few it refuses, truncations, and
damaged files: lying lengths, headers that contradict themselves or their
pixel data, and compressed blank frames that claim far more than the file.

Run: python3 fuzz/make_dicom_seeds.py   (needs python3-pydicom, libgdcm-tools)
"""

import os
import subprocess

import numpy as np
import pydicom
import pydicom.encaps
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "dicom")


def dataset(rows, columns, frames, bits, stored, signed, photometric="MONOCHROME2",
            samples=1, implicit=False):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4"
    meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, implicit
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, "1.2.3.4"
    ds.Modality = "CT"
    ds.Rows, ds.Columns = rows, columns
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = bits, stored, stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    ds.add_new(0x00280120, "SS" if signed else "US", 3)
    ds.add_new(0x00281052, "DS", "-10")
    ds.add_new(0x00281053, "DS", "1")
    n = rows * columns * frames * samples
    words = (np.arange(n) * 7) % (1 << min(stored, 15))
    ds.PixelData = words.astype({8: "u1", 16: "<u2"}[bits]).tobytes()
    return ds


def main():
    os.makedirs(OUT, exist_ok=True)
    made = {
        "ct16": dataset(8, 8, 1, 16, 16, True),
        "ct12": dataset(8, 6, 1, 16, 12, True),
        "xa8": dataset(6, 8, 3, 8, 8, False),
        "mono1": dataset(4, 4, 2, 16, 16, False, "MONOCHROME1"),
        "implicit": dataset(8, 8, 1, 16, 16, True, implicit=True),
        "rgb": dataset(4, 4, 1, 8, 8, False, "RGB", samples=3),
    }
    for name, ds in made.items():
        path = os.path.join(OUT, name + ".dcm")
        ds.save_as(path, write_like_original=False)
        if name in ("ct16", "xa8"):
            # gdcmconv's JPEG 2000 encoder stops on the tiny 8-bit run
            flags = ("--rle", "--jpegls", "--jpeg") + (("--j2k",) if name == "ct16" else ())
            for flag in flags:
                out = os.path.join(OUT, "%s%s.dcm" % (name, flag.replace("--", "-")))
                subprocess.run(["gdcmconv", flag, path, out], check=True)
    with open(os.path.join(OUT, "ct16.dcm"), "rb") as f:
        data = f.read()
    for cut in (132, 300, len(data) - 40):
        with open(os.path.join(OUT, "ct16-cut%d.dcm" % cut), "wb") as f:
            f.write(data[:cut])
    damaged(data)


def damaged(ct16):
    """Seeds of the faults the reader refuses, each with its reason."""
    def put(name, data):
        with open(os.path.join(OUT, name + ".dcm"), "wb") as f:
            f.write(data)

    def read(name):
        with open(os.path.join(OUT, name + ".dcm"), "rb") as f:
            return f.read()

    def changed(name, source, **attributes):
        ds = pydicom.dcmread(os.path.join(OUT, source + ".dcm"))
        for keyword, value in attributes.items():
            if value is None:
                delattr(ds, keyword)
            else:
                setattr(ds, keyword, value)
        ds.save_as(os.path.join(OUT, name + ".dcm"), write_like_original=True)

    at = ct16.rfind(b"\xe0\x7f\x10\x00OW")
    put("bad-lying-length", ct16[:at + 8] + b"\xf0\xff\xff\xff" + ct16[at + 12:])
    rle = read("ct16-rle")
    item = rle.rfind(b"\xfe\xff\x00\xe0")
    put("bad-lying-fragment", rle[:item + 4] + b"\xf0\xff\xff\xff" + rle[item + 8:])
    put("bad-rle-cut10", read("xa8-rle")[:-10])
    changed("bad-rle-frames", "xa8-rle", NumberOfFrames=4)
    changed("bad-bits17", "ct16", BitsStored=17, HighBit=16)
    changed("bad-highbit", "ct16", HighBit=16)
    changed("bad-representation", "ct16", PixelRepresentation=2)
    changed("bad-no-photometric", "ct16", PhotometricInterpretation=None)
    changed("bad-mono-samples", "ct16", SamplesPerPixel=3)
    changed("bad-frames", "xa8", NumberOfFrames=1234)
    put("bad-frames", read("bad-frames").replace(b"IS\x04\x001234", b"IS\x04\x000x2 "))
    changed("bad-intercept", "ct16", RescaleIntercept="1234")
    put("bad-intercept", read("bad-intercept").replace(b"DS\x04\x001234", b"DS\x04\x000x10"))
    long = dataset(8, 8, 1, 16, 16, True)
    long.PixelData += b"\0\0"
    long.save_as(os.path.join(OUT, "bad-long-pixels.dcm"), write_like_original=False)
    # Legal layouts that a reader gets wrong: bits at the top of the word.
    top = dataset(8, 8, 1, 16, 12, False)
    top.HighBit = 15
    top.save_as(os.path.join(OUT, "top-bits.dcm"), write_like_original=False)
    few = dataset(8, 8, 1, 8, 4, True)
    few.HighBit = 6
    few.save_as(os.path.join(OUT, "few-bits8.dcm"), write_like_original=False)
    # 300 blank 512 x 512 frames in JPEG-LS: 150 MiB from a few kilobytes.
    blank = os.path.join(OUT, "bad-blank-frames.dcm")
    ds = dataset(512, 512, 1, 16, 16, True)
    ds.PixelData = bytes(512 * 512 * 2)
    ds.save_as(blank, write_like_original=False)
    subprocess.run(["gdcmconv", "--jpegls", blank, blank], check=True)
    ds = pydicom.dcmread(blank)
    frame = next(pydicom.encaps.generate_pixel_data_frame(ds.PixelData))
    ds.NumberOfFrames = 300
    ds.PixelData = pydicom.encaps.encapsulate([frame] * 300)
    ds.save_as(blank, write_like_original=False)


if __name__ == "__main__":
    main()
