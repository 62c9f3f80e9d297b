# SPDX-License-Identifier: BSD-3-Clause
"""Tests of the Python module against numpy statements of each operation,
and of stacks, out= and threads= against the frame-by-frame results.

Run from the build tree: PYTHONPATH=build/native/python python3 -m unittest
discover -s python/tests (or against any installed copy of the package).
"""

import os
import re
import subprocess
import sys
import tempfile
import typing
import unittest
import warnings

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
            (TypeError, lambda: v.avg(f, f, 1.5, 0)),
            (TypeError, lambda: v.move(f, True, 0)),
            (TypeError, lambda: v.move(f, 0, np.bool_(True))),
            (TypeError, lambda: v.smooth(f, True)),
            (ValueError, lambda: v.sharpen(f, np.int8(6))),
        ]
        for error, call in cases:
            with self.assertRaises(error):
                call()

    def test_every_argument_refuses_every_wrong_type(self):
        f = random_frame()

        class Tagged(np.ndarray):
            pass

        whole = [1.5, np.float64(2.0), np.float32(1), "3", b"3", True, np.bool_(False), 1j,
                 [1], (1,), np.array([1]), object()]
        arrays = [f.tolist(), f.astype(np.int32), f.astype(np.float32), f.astype(np.uint16),
                  f.astype(">i2"), np.ma.masked_array(f, mask=f < 0), f.view(Tagged),
                  np.int16(3), bytes(f), memoryview(f), "frame", 7]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", PendingDeprecationWarning)
            arrays.append(np.matrix(f))
        # Each operation with arguments that work; out and threads go with
        # every one.
        ops = [
            ("mirror", v.mirror, dict(src=f)),
            ("rotate", v.rotate, dict(src=f)),
            ("move", v.move, dict(src=f, dx=3, dy=-2)),
            ("sub", v.sub, dict(a=f, b=f, dx=3, dy=-2)),
            ("avg", v.avg, dict(a=f, b=f, dx=-1, dy=5)),
            ("smooth", v.smooth, dict(src=f, level=2)),
            ("sharpen", v.sharpen, dict(src=f, level=4)),
            ("host_shift", v.host_shift, dict(dx=1, dy=1)),
        ]
        for op, fn, good in ops:
            fn(**good)
            names = list(good) + (["out", "threads"] if op != "host_shift" else [])
            for name in names:
                is_array = name in ("src", "a", "b", "out")
                wrong = arrays if is_array else whole
                if name not in ("out", "threads"):
                    wrong = wrong + [None]  # None is the default only of those two
                for value in wrong:
                    label = type(value).__name__ + " " + str(getattr(value, "dtype", ""))
                    with self.subTest(op=op, argument=name, value=label):
                        with self.assertRaises(TypeError) as caught:
                            fn(**{**good, name: value})
                        self.assertIn(name, str(caught.exception))

    def test_every_argument_refuses_a_wrong_value(self):
        f = random_frame()
        cases = [
            ("dx", lambda x: v.move(f, x, 0), [513, -513, 1 << 40, np.int64(-600)]),
            ("dy", lambda x: v.sub(f, f, 0, x), [513, -513, np.uint16(1000)]),
            ("level", lambda x: v.smooth(f, x), [6, -1, np.int8(6)]),
            ("level", lambda x: v.sharpen(f, x), [6, 100]),
            ("threads", lambda x: v.mirror(f, threads=x), [0, -1, 1 << 17]),
            ("src", lambda x: v.rotate(x), [f[:256], f[None, None], f.ravel()]),
            ("out", lambda x: v.rotate(f, out=x), [f[:, :511].copy(), f[None].copy()]),
        ]
        for name, call, values in cases:
            for value in values:
                with self.subTest(argument=name, value=repr(value)[:40]):
                    with self.assertRaises(ValueError) as caught:
                        call(value)
                    self.assertIn(name, str(caught.exception))

    def test_a_masked_array_is_refused_not_unmasked(self):
        f = random_frame()
        masked = np.ma.masked_array(f, mask=f > 0)
        for name, call in [("src", lambda: v.smooth(masked, 2)), ("b", lambda: v.sub(f, masked)),
                           ("out", lambda: v.mirror(f, out=np.ma.masked_array(f.copy())))]:
            with self.subTest(argument=name):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertIn(f"{name} is a masked array", str(caught.exception))
        # What the message suggests gives the blank pixels their meaning.
        np.testing.assert_array_equal(v.mirror(masked.filled(v.BLANK)),
                                      np.where(f > 0, v.BLANK, f)[:, ::-1])

    def test_a_memmap_is_its_data(self):
        src = random_stack(3)
        with tempfile.TemporaryDirectory() as work:
            mapped = np.memmap(os.path.join(work, "in.raw"), np.int16, "w+", shape=src.shape)
            mapped[:] = src
            out = np.memmap(os.path.join(work, "out.raw"), np.int16, "w+", shape=src.shape)
            self.assertIs(v.smooth(mapped, 3, out=out, threads=2), out)
            np.testing.assert_array_equal(out, v.smooth(src, 3))
            del mapped, out

    def test_numpy_scalars_act_as_their_value(self):
        # abs() of an int8 -128 is -128 at that width: a shift the other way.
        src = random_frame(-32768, 32767)
        for dx in (np.int8(-128), np.int16(-512), np.uint8(200), np.int64(-3), np.int32(512)):
            with self.subTest(dx=repr(dx)):
                np.testing.assert_array_equal(v.move(src, dx, np.int8(-1)), v.move(src, int(dx), -1))
                self.assertEqual(v.host_shift(dx, 0), v.host_shift(int(dx), 0))
        np.testing.assert_array_equal(v.smooth(src, np.uint8(4)), v.smooth(src, 4))
        # So does anything with __index__: a 0-d integer array, say.
        np.testing.assert_array_equal(v.smooth(src, np.array(4)), v.smooth(src, 4))

    def test_inputs_are_left_alone(self):
        src = random_frame()
        keep = src.copy()
        v.sharpen(src, 5)
        v.sub(src, src, 3, 3)
        np.testing.assert_array_equal(src, keep)


def random_stack(n, lo=-32768, hi=32767):
    return np.stack([random_frame(lo, hi) for _ in range(n)])


# Each operation as (name, call on a frame or stack with keyword arguments,
# how many sources it takes). The two-source ones are listed with a stack b
# and with one mask frame b.
ONE_SOURCE = [
    ("mirror", lambda x, **k: v.mirror(x, **k)),
    ("rotate", lambda x, **k: v.rotate(x, **k)),
    ("move", lambda x, **k: v.move(x, -17, 40, **k)),
    ("smooth", lambda x, **k: v.smooth(x, 3, **k)),
    ("sharpen", lambda x, **k: v.sharpen(x, 5, **k)),
]
TWO_SOURCES = [
    ("sub", lambda a, b, **k: v.sub(a, b, 5, -3, **k)[0]),
    ("avg", lambda a, b, **k: v.avg(a, b, -24, 16, **k)),
]


def per_frame(call, *sources):
    """The stack result built one frame at a time (a frame source repeats)."""
    n = max(len(s) for s in sources if s.ndim == 3)
    return np.stack([call(*(s[i] if s.ndim == 3 else s for s in sources), threads=1)
                     for i in range(n)])


class StackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a = random_stack(7)
        cls.b = random_stack(7)
        cls.mask = random_frame(-32768, 32767)

    def cases(self):
        """(label, call, sources, the frame-by-frame result) for every operation."""
        for name, call in ONE_SOURCE:
            yield name, call, (self.a,), per_frame(call, self.a)
        for name, call in TWO_SOURCES:
            yield name + " stack", call, (self.a, self.b), per_frame(call, self.a, self.b)
            yield name + " mask", call, (self.a, self.mask), per_frame(call, self.a, self.mask)
            yield name + " frame a", call, (self.mask, self.b), per_frame(call, self.mask, self.b)

    def test_every_thread_count_gives_the_frame_by_frame_result(self):
        for label, call, sources, want in self.cases():
            for threads in (None, 1, 3, 7, 16):
                with self.subTest(op=label, threads=threads):
                    got = call(*sources, threads=threads)
                    self.assertEqual(got.dtype, np.int16)
                    np.testing.assert_array_equal(got, want)

    def test_any_strides(self):
        # A step between frames is read in place; rows laid out otherwise
        # go through a copy; a broadcast frame is one frame N times.
        base = random_stack(8)
        views = {"every other frame": base[::2], "frames reversed": base[3::-1],
                 "each frame transposed": base[4:].transpose(0, 2, 1),
                 "columns reversed": base[:4, :, ::-1],
                 "one frame broadcast": np.broadcast_to(base[0], (4, 512, 512))}
        for label, call, sources, _ in self.cases():
            for view_name, view in views.items():
                with self.subTest(op=label, view=view_name):
                    mixed = [view if s.ndim == 3 else s for s in sources]
                    if len(mixed) == 2 and mixed[0].ndim == mixed[1].ndim == 3:
                        mixed[1] = self.b[:4]
                    want = call(*(np.ascontiguousarray(m) for m in mixed), threads=1)
                    np.testing.assert_array_equal(call(*mixed, threads=3), want)

    def test_out_receives_the_result(self):
        for label, call, sources, want in self.cases():
            with self.subTest(op=label):
                out = np.full(want.shape, 7, np.int16)
                self.assertIs(call(*sources, out=out, threads=3), out)
                np.testing.assert_array_equal(out, want)
                # A view with rows laid out otherwise works as out too.
                out_t = np.zeros(want.shape, np.int16).transpose(0, 2, 1)
                call(*sources, out=out_t, threads=3)
                np.testing.assert_array_equal(out_t, want)

    def test_out_may_be_a_source(self):
        for label, call, sources, want in self.cases():
            for k, source in enumerate(sources):
                if source.ndim != 3:
                    continue
                for layout in ("contiguous", "transposed"):
                    with self.subTest(op=label, source=k, layout=layout):
                        inputs = [s.copy() for s in sources]
                        if layout == "transposed":
                            # The same values in a buffer whose rows run down.
                            inputs[k] = np.ascontiguousarray(
                                inputs[k].transpose(0, 2, 1)).transpose(0, 2, 1)
                        got = call(*inputs, out=inputs[k], threads=3)
                        self.assertIs(got, inputs[k])
                        np.testing.assert_array_equal(got, want)
        # One stack as both sources and the result.
        for name, call in TWO_SOURCES:
            with self.subTest(op=name + " a is b is out"):
                want = call(self.a, self.a, threads=1)
                f = self.a.copy()
                np.testing.assert_array_equal(call(f, f, out=f, threads=3), want)

    def test_a_single_frame_in_place(self):
        f = self.mask.copy()
        want = v.smooth(self.mask, 2)
        v.smooth(f, 2, out=f)
        np.testing.assert_array_equal(f, want)

    def test_sub_gives_the_case_once(self):
        for (dx, dy), case in [((0, 0), 0), ((-3, 0), 1), ((0, 2), 2), ((4, 0), 3), ((4, 5), 4)]:
            with self.subTest(dx=dx, dy=dy):
                frames, got = v.sub(self.a, self.mask, dx, dy)
                self.assertEqual(got, case)
                self.assertEqual(v.sub(self.a[0], self.mask, dx, dy)[1], case)
                self.assertEqual(v.sub(self.a[:0], self.mask, dx, dy)[1], case)

    def test_an_empty_stack(self):
        empty = np.zeros((0, 512, 512), np.int16)
        for label, call, sources, _ in self.cases():
            with self.subTest(op=label):
                got = call(*(empty if s.ndim == 3 else s for s in sources))
                self.assertEqual(got.shape, (0, 512, 512))

    def test_inputs_are_left_alone(self):
        keep = [x.copy() for x in (self.a, self.b, self.mask)]
        for _, call, sources, _ in self.cases():
            call(*sources, threads=4)
        for x, k in zip((self.a, self.b, self.mask), keep):
            np.testing.assert_array_equal(x, k)


class StackArgumentTest(unittest.TestCase):
    def test_bad_stacks_and_outs_raise_naming_the_argument(self):
        s = random_stack(3)
        f = s[0].copy()
        read_only = s.copy()
        read_only.flags.writeable = False
        cases = [
            (TypeError, "src", lambda: v.mirror(s.astype(np.int32))),
            (TypeError, "src", lambda: v.mirror(s.astype(">i2"))),
            (ValueError, "src", lambda: v.mirror(s[None])),
            (ValueError, "src", lambda: v.mirror(s[:, :256])),
            (ValueError, "b", lambda: v.avg(s, s[:2])),
            (ValueError, "b", lambda: v.sub(s, s[:, :, :511])),
            (TypeError, "b", lambda: v.sub(s, f.astype(np.uint16))),
            (TypeError, "out", lambda: v.smooth(s, 2, out=np.empty(s.shape, np.int32))),
            (TypeError, "out", lambda: v.smooth(s, 2, out=[0])),
            (ValueError, "out", lambda: v.smooth(s, 2, out=np.empty((2, 512, 512), np.int16))),
            (ValueError, "out", lambda: v.rotate(f, out=np.empty((1, 512, 512), np.int16))),
            (ValueError, "out", lambda: v.sub(f, s, out=np.empty((512, 512), np.int16))),
            (ValueError, "out", lambda: v.mirror(s, out=read_only)),
            (ValueError, "threads", lambda: v.mirror(s, threads=0)),
            (TypeError, "threads", lambda: v.mirror(s, threads=True)),
            (TypeError, "threads", lambda: v.mirror(s, threads=2.0)),
        ]
        for error, name, call in cases:
            with self.subTest(name=name):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(name, str(caught.exception))

    def test_out_that_overlaps_a_source_without_being_it_is_refused(self):
        s = random_stack(4)
        keep = s.copy()
        cases = [
            ("src", lambda: v.mirror(s[:-1], out=s[1:])),
            ("src", lambda: v.move(s[0], 3, 3, out=s[0, ::-1])),
            ("b", lambda: v.sub(s, s[2], out=s)),
            ("a", lambda: v.avg(s[1], s, out=s)),
        ]
        for name, call in cases:
            with self.subTest(name=name):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertIn(f"out overlaps {name}", str(caught.exception))
        np.testing.assert_array_equal(s, keep)
        # Interleaved frames share no pixel: allowed.
        want = v.mirror(s[0::2])
        v.mirror(s[0::2], out=s[1::2])
        np.testing.assert_array_equal(s[1::2], want)

    def test_out_whose_pixels_share_memory_is_refused(self):
        # Written on several threads, such an out holds whichever write came
        # last; the sources are never touched.
        src = random_stack(4)
        buf = np.zeros(4 * 512 * 512, np.int16)  # holds every view below
        strided = np.lib.stride_tricks.as_strided
        frame = 512 * 512 * 2
        cases = {
            "frames half over each other": strided(buf, (4, 512, 512), (frame // 2, 1024, 2)),
            "frames one row apart": strided(buf, (4, 512, 512), (1024, 1024, 2)),
            "one frame four times": strided(buf, (4, 512, 512), (0, 1024, 2)),
            "rows over each other": strided(buf, (4, 512, 512), (frame, 0, 2)),
            "pixels over each other": strided(buf, (4, 512, 512), (frame // 2, 512, 1)),
            "a frame of one pixel": strided(buf, (512, 512), (0, 0)),
        }
        for name, out in cases.items():
            with self.subTest(out=name):
                self.assertTrue(out.flags.writeable)
                self.assertTrue(np.may_share_memory(out, buf))
                self.assertLessEqual(v._extent(out), buf.nbytes)
                sources = src if out.ndim == 3 else src[0]
                with self.assertRaises(ValueError) as caught:
                    v.mirror(sources, out=out, threads=4)
                self.assertIn("out has pixels that share memory", str(caught.exception))
        self.assertFalse(buf.any())
        # Frames interleaved pixel by pixel share none: allowed.
        pairs = np.zeros((512, 512, 2), np.int16)
        interleaved = pairs.transpose(2, 0, 1)
        v.smooth(src[:2], 3, out=interleaved, threads=2)
        np.testing.assert_array_equal(interleaved, v.smooth(src[:2], 3))


HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version the header's three macros give; the build takes it from there."""
    with open(os.path.join(HERE, "..", "..", "include", "veldarin.h"), encoding="utf-8") as f:
        text = f.read()
    return ".".join(
        re.search(r"^#define VELDARIN_VERSION_%s +([0-9]+)$" % part, text, re.M).group(1)
        for part in ("MAJOR", "MINOR", "PATCH"))


def run_python(code, **env_changes):
    env = dict(os.environ)
    for k, value in env_changes.items():
        if value is None:
            env.pop(k, None)
        else:
            env[k] = value
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=120, cwd=HERE)


class PackageTest(unittest.TestCase):
    def test_version_is_the_projects(self):
        self.assertEqual(v.__version__, project_version())

    def test_the_package_finds_its_library_without_the_variable(self):
        code = ("import numpy as np, veldarin as v\n"
                "f = np.arange(512 * 512, dtype=np.int32).reshape(512, 512).astype(np.int16)\n"
                "assert (v.mirror(f) == f[:, ::-1]).all()\n"
                "print(v.library_path())")
        done = run_python(code, VELDARIN_LIBRARY=None)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.isfile(done.stdout.strip()), done.stdout)

    def test_the_variable_wins_over_the_packages_library(self):
        missing = os.path.join(HERE, "no-such-dir", "libveldarin.so")
        done = run_python("import veldarin as v; v.library_path()", VELDARIN_LIBRARY=missing)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("OSError", done.stderr)
        self.assertIn(missing, done.stderr)

    def test_every_public_function_has_hints_and_a_docstring(self):
        import veldarin.dask as vd
        for module in (v, vd):
            for name in module.__all__:
                fn = getattr(module, name)
                if not callable(fn):
                    continue
                with self.subTest(function=f"{module.__name__}.{name}"):
                    self.assertTrue((fn.__doc__ or "").strip())
                    self.assertIn("return", typing.get_type_hints(fn))


if __name__ == "__main__":
    unittest.main()
