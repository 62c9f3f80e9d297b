#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Writes the seed corpus fuzz/corpus/<target>/: a few small inputs per
target in the layout that fuzz_check.h reads. Run from anywhere; the files
are committed, so this is needed only when the layout changes."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


def arg(value):
    # Selector 2 reads the next four bytes as the raw argument.
    return bytes([2]) + struct.pack("<i", value)


def pixels(values, mode=0, skew=0):
    return bytes([mode, skew]) + struct.pack("<%dh" % len(values), *values)


rng = random.Random(6)
RUNS = {
    "zeros": [],
    "ramp": [i * 37 - 4096 for i in range(221)],
    "blanks": [-2000 if i % 5 == 0 else i * 13 % 8191 - 4096 for i in range(200)],
    "extremes": [32767, -32768, 4095, -4096, -2000, 0, 1, -1] * 20,
    "random": [rng.randint(-32768, 32767) for _ in range(256)],
}

SHIFTS = {
    "none": (0, 0, 0, 0),
    "right_down": (5, 7, 5, 7),
    "left_up": (0, 0, 33, 1),
    "crop": (2, 3, 10, 9),
    "edge": (511, 511, 511, 511),
    "full": (0, 0, 512, 0),
    "negative": (0, 0, -5, -7),
    "over": (0, 0, 513, 1000),
    "extreme": (INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX),
}

FILTERS = {
    "sharpen5": (0, 5), "smooth1": (1, 1), "smooth3": (1, 3),
    "copy": (1, 0), "odd_kind": (2, 3), "odd_level": (0, 6),
}


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    runs = list(RUNS.items())
    for target in ("mirror", "rotate"):
        for name, values in runs:
            write(target, name, pixels(values, skew=3))
    for i, (name, (kind, level)) in enumerate(FILTERS.items()):
        run_name, values = runs[i % len(runs)]
        write("smooth", name + "_" + run_name,
              arg(kind) + arg(level) + pixels(values, skew=i))
    # Every level of both kinds on pixels of any value, where rows take the
    # 32-bit column sums alone and in bands of two.
    for kind, kind_name in ((0, "sharpen"), (1, "smooth")):
        for level in range(1, 6):
            run_name = ("extremes", "random")[(kind + level) % 2]
            write("smooth", "%s%d_wide_%s" % (kind_name, level, run_name),
                  arg(kind) + arg(level) + pixels(RUNS[run_name], skew=level))
    for i, (name, shift) in enumerate(SHIFTS.items()):
        run_name, values = runs[i % len(runs)]
        head = b"".join(arg(v) for v in shift)
        write("move", name + "_" + run_name,
              head + struct.pack("<i", INT32_MIN + i) + pixels(values, skew=i))
        for target in ("sub", "add"):
            # Odd shifts pass one frame as both sources.
            write(target, name + "_" + run_name,
                  head + pixels(values, mode=i % 2, skew=i))
    # The mask search: each run of pixels at every radius it takes, the mask
    # from the same run with another skew, so that both frames share their
    # value range (bytes or words) as real masks do.
    for i, (name, values) in enumerate(runs):
        for radius in range(5):
            write("search", "%s_r%d" % (name, radius - 1),
                  bytes([radius]) + pixels(values, skew=i + radius))


if __name__ == "__main__":
    main()
