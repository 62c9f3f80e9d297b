# SPDX-License-Identifier: BSD-3-Clause
"""find_shift: the mask search of the package's native library against the
search written out here with numpy, shift by shift."""

import unittest
from fractions import Fraction

import numpy as np

import veldarin as v
from test_veldarin import random_frame, shifted


def brute_force(frame, mask, radius):
    """Every shift's mean over the pairs where neither is blank, the best in
    the documented order of ties."""
    best = None
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            moved, have = shifted(mask, dx, dy)
            pairs = have & (frame != v.BLANK) & (moved != v.BLANK)
            count = int(pairs.sum())
            if count == 0:
                continue
            mean = Fraction(int(np.abs(frame.astype(np.int64) - moved)[pairs].sum()), count)
            key = (mean, abs(dx) + abs(dy), abs(dy), abs(dx), dy, dx)
            if best is None or key < best[0]:
                best = (key, (dx, dy, mean))
    return best[1] if best else (0, 0, None)


class FindShiftTest(unittest.TestCase):
    def setUp(self):
        if v._library() is not None and v._stack is None:
            raise AssertionError("the package's native library is not in use beside "
                                 + v.library_path())

    def test_the_search_matches_every_shift_written_out(self):
        mask = random_frame(0, 255, blanks=0.02)
        moved, have = shifted(mask, 3, -2)
        frame = np.where(have, moved, v.BLANK).astype(np.int16)
        cases = [
            ("a known shift, 8-bit values", frame, mask, 4),
            ("random 16-bit values", random_frame(-32768, 32767), random_frame(-32768, 32767), 2),
            ("flat frames: a tie at every shift", np.full((512, 512), 7, np.int16),
             np.full((512, 512), 7, np.int16), 2),
            ("no pair anywhere", random_frame(), np.full((512, 512), v.BLANK, np.int16), 1),
        ]
        for what, f, m, radius in cases:
            with self.subTest(what):
                self.assertEqual(v.find_shift(f, m, radius), brute_force(f, m, radius))
        self.assertEqual(v.find_shift(frame, mask, 4)[:2], (3, -2))

    def test_arguments(self):
        frame = random_frame()
        for radius, error in ((33, ValueError), (-1, ValueError), (2.0, TypeError),
                              ("2", TypeError), (True, TypeError)):
            with self.subTest(radius=radius), self.assertRaises(error):
                v.find_shift(frame, frame, radius)
        with self.assertRaises(ValueError):
            v.find_shift(np.stack([frame, frame]), frame, 1)
        with self.assertRaises(TypeError):
            v.find_shift(frame.astype(np.int32), frame, 1)
        # Any layout of the frame's pixels: a reversed view is read as shown.
        flipped = frame[::-1]
        self.assertEqual(v.find_shift(flipped, flipped, 1),
                         v.find_shift(flipped.copy(), flipped.copy(), 1))


if __name__ == "__main__":
    unittest.main()
