"""Tests of the Python module against numpy statements of each operation.

Run with VELDARIN_LIBRARY naming libveldarin.so: python3 test_veldarin.py
"""

import unittest

import numpy as np

import veldarin as v

RNG = np.random.default_rng(20261223)


def random_frame(lo=v.PIX_MIN, hi=v.PIX_MAX, blanks=0.01):
    f = RNG.integers(lo, hi + 1, size=(512, 512)).astype(np.int16)
    f[RNG.random((512, 512)) < blanks] = v.BLANK
    return f


def shifted(b, dx, dy):
    """b moved by dx, dy as int32, and where it has a pixel."""
    out = np.zeros((512, 512), np.int32)
    have = np.zeros((512, 512), bool)
    if abs(dx) < 512 and abs(dy) < 512:
        rs, cs = slice(max(dy, 0), 512 + min(dy, 0)), slice(max(dx, 0), 512 + min(dx, 0))
        rb, cb = slice(max(-dy, 0), 512 + min(-dy, 0)), slice(max(-dx, 0), 512 + min(-dx, 0))
        out[rs, cs] = b[rb, cb]
        have[rs, cs] = True
    return out, have


SHIFTS = [(0, 0), (5, -3), (-17, 40), (511, 0), (0, -511), (512, 0), (-512, 512), (-1, -1)]


class GeometryTest(unittest.TestCase):
    def test_mirror_and_rotate(self):
        src = random_frame(-32768, 32767)
        np.testing.assert_array_equal(v.mirror(src), src[:, ::-1])
        np.testing.assert_array_equal(v.rotate(src), np.rot90(src, -1))

    def test_move_matches_the_shift_convention(self):
        src = random_frame(-32768, 32767)
        for dx, dy in SHIFTS:
            with self.subTest(dx=dx, dy=dy):
                want, have = shifted(src, dx, dy)
                want[~have] = v.BLANK
                np.testing.assert_array_equal(v.move(src, dx, dy), want)


class CombineTest(unittest.TestCase):
    def test_sub_and_avg(self):
        a, b = random_frame(-32768, 32767), random_frame(-32768, 32767)
        a32 = a.astype(np.int32)
        for dx, dy in SHIFTS:
            with self.subTest(dx=dx, dy=dy):
                bs, have = shifted(b, dx, dy)
                diff = np.clip(a32 - bs, v.PIX_MIN, v.PIX_MAX)
                mean = np.clip(np.floor_divide(a32 + bs + 1, 2), v.PIX_MIN, v.PIX_MAX)
                diff[~have] = mean[~have] = v.BLANK
                got, _ = v.sub(a, b, dx, dy)
                np.testing.assert_array_equal(got, diff)
                np.testing.assert_array_equal(v.avg(a, b, dx, dy), mean)

    def test_sub_returns_the_alignment_case(self):
        a = random_frame()
        for (dx, dy), case in [((0, 0), 0), ((-3, 0), 1), ((0, 2), 2),
                               ((-4, 6), 2), ((4, 0), 3), ((4, 5), 4)]:
            with self.subTest(dx=dx, dy=dy):
                self.assertEqual(v.sub(a, a, dx, dy)[1], case)


class FilterTest(unittest.TestCase):
    def test_level_zero_is_a_copy_and_the_border_is_kept(self):
        src = random_frame(-32768, 32767)
        for fn in (v.smooth, v.sharpen):
            np.testing.assert_array_equal(fn(src, 0), src)
            out = fn(src, 3)
            np.testing.assert_array_equal(out[:2], src[:2])
            np.testing.assert_array_equal(out[-2:], src[-2:])
            np.testing.assert_array_equal(out[:, :2], src[:, :2])
            np.testing.assert_array_equal(out[:, -2:], src[:, -2:])

    def test_smooth_calms_noise_and_sharpen_stirs_it(self):
        src = random_frame(-1000, 1000, blanks=0)
        inner = (slice(2, -2), slice(2, -2))
        spread = np.std(src[inner].astype(float))
        for level in range(1, 6):
            with self.subTest(level=level):
                self.assertLess(np.std(v.smooth(src, level)[inner].astype(float)), spread)
                self.assertGreater(np.std(v.sharpen(src, level)[inner].astype(float)), spread)

    def test_a_view_gives_what_its_copy_gives(self):
        big = random_frame(-32768, 32767)
        view = big.T  # not C-contiguous
        np.testing.assert_array_equal(v.smooth(view, 4), v.smooth(view.copy(), 4))
        np.testing.assert_array_equal(v.mirror(view), view[:, ::-1])


class ArgumentTest(unittest.TestCase):
    def test_bad_arguments_raise(self):
        f = random_frame()
        cases = [
            (TypeError, lambda: v.rotate(f.astype(np.int32))),
            (TypeError, lambda: v.rotate(f.tolist())),
            (ValueError, lambda: v.mirror(f[:256])),
            (ValueError, lambda: v.smooth(f, 6)),
            (ValueError, lambda: v.sharpen(f, -1)),
            (ValueError, lambda: v.move(f, 513, 0)),
            (ValueError, lambda: v.sub(f, f, 0, -513)),
            (ValueError, lambda: v.avg(f, f, 1.5, 0)),
        ]
        for error, call in cases:
            with self.assertRaises(error):
                call()

    def test_inputs_are_left_alone(self):
        src = random_frame()
        keep = src.copy()
        v.sharpen(src, 5)
        v.sub(src, src, 3, 3)
        np.testing.assert_array_equal(src, keep)


if __name__ == "__main__":
    unittest.main()
