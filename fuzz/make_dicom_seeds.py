"""Writes the DICOM reader's seed inputs to fuzz/corpus/dicom: small valid
files of each pixel layout the reader takes, the same in each compressed
transfer syntax (through gdcmconv), a few it refuses, and truncations.

Run: python3 fuzz/make_dicom_seeds.py   (needs python3-pydicom, libgdcm-tools)
"""

import os
import subprocess

import numpy as np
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


if __name__ == "__main__":
    main()
