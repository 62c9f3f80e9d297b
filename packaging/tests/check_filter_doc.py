# SPDX-License-Identifier: BSD-3-Clause
"""Checks that docs/filter.md is enough to compute SmthSharp: filters frames
with the tables of that page (in numpy, and with the page's C reference,
compiled) and compares both with the library, and checks the page's
flat-field table against the library.
  python3 check_filter_doc.py docs/filter.md CC include_dir
(VELDARIN_LIBRARY names the library, as for the Python package.)"""

import os
import re
import subprocess
import sys
import tempfile

import numpy as np

import veldarin

BLANK, LO, HI = -2000, -4096, 4095


def table(doc, tag):
    """The rows of the markdown table after <!-- tag -->, as lists of cells."""
    block = doc[doc.index("<!-- %s -->" % tag):].split("\n\n")[0]
    rows = [r.strip("|").split("|") for r in block.splitlines()[1:] if r.startswith("|")]
    return [[c.strip().strip("`") for c in r] for r in rows[2:]]  # past header and rule


def doc_filter(src, kind, level, ring, centre, gain):
    """SmthSharp as the page describes it, over a whole frame."""
    kernel = (-ring if kind == 0 else ring).copy()
    kernel[2, 2] = centre[(kind, level)]
    s = np.zeros((508, 508), np.int64)
    wide = src.astype(np.int64)
    for i in range(5):
        for j in range(5):
            s += kernel[i, j] * wide[i:i + 508, j:j + 508]
    assert np.all(np.abs(s) < 2**31)
    p = (s >> 14) * gain[(kind, level)]
    assert np.all(np.abs(p) < 2**31)
    v = (p >> 11) + 1
    corners = ((src[0:508, 0:508] == BLANK) | (src[0:508, 4:512] == BLANK) |
               (src[4:512, 0:508] == BLANK) | (src[4:512, 4:512] == BLANK))
    v = np.where(corners, wide[2:510, 2:510], v)
    out = src.copy()
    out[2:510, 2:510] = np.clip(v, LO, HI)
    return out


def main():
    doc_path, cc, include = sys.argv[1:4]
    with open(doc_path, encoding="utf-8") as f:
        doc = f.read()
    ring_rows = table(doc, "ring")
    ring = np.array([[0 if c == "centre" else int(c) for c in r[1:]] for r in ring_rows], np.int64)
    assert ring.shape == (5, 5) and ring.sum() == 6400, ring
    kinds = {"SMTH_SHARPEN": 0, "SMTH_SMOOTH": 1}
    centre, gain = {}, {}
    for r in table(doc, "levels"):
        key = (kinds[r[0]], int(r[1]))
        centre[key], gain[key] = int(r[2]), int(r[3])
        assert int(r[4]) == centre[key] + (6400 if key[0] else -6400), r
    assert len(centre) == 10

    failures = []
    veldarin.load()
    flat = table(doc, "flat")
    header = [int(v) for v in doc[doc.index("<!-- flat -->"):].splitlines()[1].strip("|").split("|")[2:]]
    for r in flat:
        kind, level = kinds[r[0]], int(r[1])
        for value, want in zip(header, r[2:]):
            got = int(getattr(veldarin, "smooth" if kind else "sharpen")(
                np.full((512, 512), value, np.int16), level)[100, 100])
            if got != int(want):
                failures.append(f"flat {value}, {r[0]} {level}: the page says {want}, the library {got}")
    print(f"flat-field table: {len(flat)} rows x {len(header)} values checked")

    # Frames: in range with blanks sprinkled (so corners hit), and any 16-bit.
    rng = np.random.default_rng(13)
    frames = []
    f = rng.integers(LO, HI + 1, (512, 512)).astype(np.int16)
    f[rng.random((512, 512)) < 0.02] = BLANK
    frames.append(("in range, 2% blank", f))
    frames.append(("any 16-bit", rng.integers(-32768, 32768, (512, 512)).astype(np.int16)))

    # The page's C reference, compiled as a host would: one frame in, every
    # kind and level out.
    code = re.search(r"```c\n(.*?)```", doc, re.S).group(1)
    with tempfile.TemporaryDirectory() as work:
        c_file, exe = os.path.join(work, "ref.c"), os.path.join(work, "ref")
        with open(c_file, "w") as out:
            out.write("#include <stdio.h>\n#include <veldarin.h>\n" + code + r"""
int main(void) {
  static int16_t src[IMG_PIXELS], dst[IMG_PIXELS];
  int kind, level, r, c;
  if (fread(src, 2, IMG_PIXELS, stdin) != IMG_PIXELS) return 1;
  for (kind = 0; kind < 2; ++kind)
    for (level = 1; level <= 5; ++level) {
      for (r = 0; r < IMG_PIXELS; ++r) dst[r] = src[r];
      for (r = 2; r < 510; ++r)
        for (c = 2; c < 510; ++c) dst[r * 512 + c] = filtered(src, r, c, kind, level);
      fwrite(dst, 2, IMG_PIXELS, stdout);
    }
  return 0;
}
""")
        subprocess.run([cc, "-O2", "-Wall", "-Wextra", "-Werror", "-I" + include, c_file, "-o", exe], check=True)
        for name, src in frames:
            ref = np.frombuffer(subprocess.run([exe], input=src.astype("<i2").tobytes(), capture_output=True,
                                               check=True).stdout, "<i2").reshape(10, 512, 512)
            for n, (kind, level) in enumerate((k, l) for k in (0, 1) for l in range(1, 6)):
                lib = getattr(veldarin, "smooth" if kind else "sharpen")(src, level)
                mine = doc_filter(src, kind, level, ring, centre, gain)
                for what, got in (("the page's tables", mine), ("the page's C", ref[n])):
                    bad = int(np.count_nonzero(got != lib))
                    if bad:
                        failures.append(f"{name}, kind {kind} level {level}: {what} differ from the library in {bad} pixels")
            print(f"{name}: 10 kinds and levels, tables and C reference against the library")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
