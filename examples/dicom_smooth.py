# SPDX-License-Identifier: BSD-3-Clause
"""Smooths a folder of DICOM slices on a Dask cluster and writes them back.

  python3 examples/dicom_smooth.py [--input DIR] [--output DIR] [--level 3]
                                   [--scheduler ADDRESS] [--chunk 4]

Every file of DIR (by default the test files that come with pydicom) that
holds one uncompressed 16-bit grayscale slice of at most 512 x 512 pixels is
read with pydicom and put into a 512 x 512 frame; the rest of the frame is
BLANK (no data), so the filter leaves the slice's own edge alone. The frames
form one stack, chunked along the frame axis, which veldarin.dask smooths
on the cluster at ADDRESS, or on a local cluster of two worker processes
bound to 127.0.0.1 that the example starts and stops. Each slice is then
cut out of its frame and written to the output folder under its own name,
its header unchanged but for a derivation description. Files that do not
fit are listed with the reason and left out.
"""

import argparse
import collections
import logging
import os
import sys
import warnings

import dask.array as da
import numpy as np
import pydicom
from distributed import Client, LocalCluster

import veldarin
import veldarin.dask as vd


def pydicom_test_files() -> str:
    # The folder as installed; pydicom's own look-up may try to download more.
    return os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def read_slice(path):
    """(dataset, int16 pixels) of a slice that fits, or (None, the reason)."""
    try:
        ds = pydicom.dcmread(path)
    except Exception as e:  # not DICOM, or unreadable
        return None, f"not read as DICOM ({type(e).__name__})"
    if "PixelData" not in ds:
        return None, "no pixel data"
    syntax = ds.file_meta.get("TransferSyntaxUID")
    if syntax is None:
        return None, "no transfer syntax"
    if syntax.is_compressed:
        return None, "compressed pixel data"
    try:
        shape = (ds.BitsAllocated, ds.SamplesPerPixel, int(ds.get("NumberOfFrames", 1)))
    except Exception:  # a header element that does not parse
        return None, "a malformed header"
    if shape != (16, 1, 1):
        return None, "not one 16-bit grayscale frame"
    if ds.Rows > veldarin.SIDE or ds.Columns > veldarin.SIDE:
        return None, "larger than a frame"
    try:
        pixels = ds.pixel_array
    except Exception:
        return None, "pixel data that does not decode"
    if pixels.dtype.kind == "u" and pixels.max() > np.iinfo(np.int16).max:
        return None, "unsigned values beyond 32767"
    return ds, pixels.astype(np.int16)


def write_slice(ds, pixels, path, level):
    # Back in the dataset's own pixel type and byte order.
    kind = "i" if ds.PixelRepresentation == 1 else "u"
    order = "<" if ds.is_little_endian else ">"
    ds.PixelData = pixels.astype(f"{order}{kind}2").tobytes()
    ds.DerivationDescription = f"smoothed at level {level} by veldarin {veldarin.__version__}"
    ds.save_as(path, write_like_original=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--input", default=pydicom_test_files())
    parser.add_argument("--output", default=os.path.join("out", "dicom-smoothed"))
    parser.add_argument("--level", type=int, default=3)
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--chunk", type=int, default=4, help="frames per task")
    args = parser.parse_args(argv)

    names, datasets, frames = [], [], []
    skipped = collections.defaultdict(list)
    for name in sorted(os.listdir(args.input)):
        path = os.path.join(args.input, name)
        if not os.path.isfile(path):
            continue
        with warnings.catch_warnings():
            # pydicom's remarks on the odd files of its own test folder
            warnings.simplefilter("ignore")
            ds, pixels = read_slice(path)
        if ds is None:
            skipped[pixels].append(name)
            continue
        frame = np.full((veldarin.SIDE, veldarin.SIDE), veldarin.BLANK, np.int16)
        frame[:ds.Rows, :ds.Columns] = pixels
        names.append(name)
        datasets.append(ds)
        frames.append(frame)
    for reason, left_out in sorted(skipped.items()):
        print(f"left out, {reason}: {len(left_out)} ({', '.join(left_out[:3])}"
              f"{', ...' if len(left_out) > 3 else ''})")
    if not frames:
        print(f"no slice to smooth in {args.input}")
        return 1

    stack = da.from_array(np.stack(frames), chunks=(args.chunk, veldarin.SIDE, veldarin.SIDE))
    smoothed = vd.smooth(stack, args.level)
    if args.scheduler:
        with Client(args.scheduler) as client:
            result = client.compute(smoothed).result()
    else:
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                Client(cluster) as client:
            result = client.compute(smoothed).result()

    os.makedirs(args.output, exist_ok=True)
    for name, ds, frame in zip(names, datasets, result):
        write_slice(ds, frame[:ds.Rows, :ds.Columns], os.path.join(args.output, name), args.level)
        print(f"smoothed {name} ({ds.Rows} x {ds.Columns})")
    print(f"{len(names)} slices in {len(stack.chunks[0])} tasks, written to {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
