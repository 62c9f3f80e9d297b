# SPDX-License-Identifier: BSD-3-Clause
"""The stack path: a whole stack in one call to the package's stack library,
on its own threads, with streaming stores where the result is larger than
the last-level cache, against the single-frame exports, bit for bit."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import veldarin as v
from test_veldarin import per_frame, random_stack

FRAME_BYTES = 512 * 512 * 2


def placed(values, offset):
    """values copied to an array that starts offset bytes past a 64-byte
    boundary (16 is where numpy's large arrays usually start)."""
    buf = np.empty(values.nbytes + 128, np.uint8)
    start = (-buf.ctypes.data) % 64 + offset
    x = buf[start:start + values.nbytes].view(np.int16).reshape(values.shape)
    x[...] = values
    return x


class CountingStack:
    """The stack library, counting the calls that reach it."""

    def __init__(self, lib):
        self.lib, self.calls = lib, 0

    def VeldarinStackRun(self, *args):
        self.calls += 1
        return self.lib.VeldarinStackRun(*args)


# (label, call, how many sources); move by nothing and level 0 are copies,
# which the library streams without computing. The reference is the frame
# by frame result: a (512, 512) call never takes the stack path.
OPS = [
    ("mirror", lambda x, **k: v.mirror(x, **k), 1),
    ("rotate", lambda x, **k: v.rotate(x, **k), 1),
    ("move", lambda x, **k: v.move(x, -17, 40, **k), 1),
    ("move by nothing", lambda x, **k: v.move(x, 0, 0, **k), 1),
    ("smooth", lambda x, **k: v.smooth(x, 3, **k), 1),
    ("sharpen level 0", lambda x, **k: v.sharpen(x, 0, **k), 1),
    ("sharpen", lambda x, **k: v.sharpen(x, 5, **k), 1),
    ("sub", lambda a, b, **k: v.sub(a, b, 5, -3, **k)[0], 2),
    ("avg", lambda a, b, **k: v.avg(a, b, -24, 16, **k), 2),
]


class StackPathTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        v._library()
        if v._stack is None:
            raise AssertionError("the package's stack library is not in use beside "
                                 f"{v.library_path()}")
        cls.a = random_stack(5)
        cls.b = random_stack(5)
        cls.mask = random_stack(1)[0]

    def setUp(self):
        self.real = v._stack
        v._stack = CountingStack(self.real)
        self.addCleanup(setattr, v, "_stack", self.real)
        self.addCleanup(setattr, v, "_stream", v._stream)

    def cases(self):
        for label, call, n in OPS:
            if n == 1:
                yield label, call, (self.a,)
            else:
                yield label + " stack", call, (self.a, self.b)
                yield label + " mask", call, (self.a, self.mask)

    def test_every_operation_gives_the_exports_bits(self):
        # Streamed or not; out at a cache line, at numpy's usual 16 bytes
        # past one, and at 2 (never streamed); sources placed likewise.
        expected = 0
        for label, call, sources in self.cases():
            want = per_frame(call, *sources)
            for stream in (-1, 0, 1):
                for offset in (0, 16, 2):
                    for threads in (1, 3):
                        with self.subTest(op=label, stream=stream, offset=offset,
                                          threads=threads):
                            v._stream = stream
                            out = placed(np.zeros_like(want), offset)
                            moved = [placed(s, (offset + 6) % 64) if s.ndim == 3 else s
                                     for s in sources]
                            self.assertIs(call(*moved, out=out, threads=threads), out)
                            np.testing.assert_array_equal(out, want)
                            expected += 1
        self.assertEqual(v._stack.calls, expected)

    def test_in_place_gives_the_exports_bits(self):
        for label, call, sources in self.cases():
            want = per_frame(call, *sources)
            for k, source in enumerate(sources):
                if source.ndim != 3:
                    continue
                for stream in (0, 1):
                    with self.subTest(op=label, out_is=k, stream=stream):
                        v._stream = stream
                        inputs = [placed(s, 16) for s in sources]
                        got = call(*inputs, out=inputs[k], threads=3)
                        self.assertIs(got, inputs[k])
                        np.testing.assert_array_equal(got, want)

    def test_a_stack_larger_than_the_cache_is_streamed_and_right(self):
        # Enough frames that the result exceeds the last-level cache, which
        # the default (stream -1) streams.
        frames = self.real.VeldarinStackCacheBytes() // FRAME_BYTES + 2
        self.assertLess(frames, 2048, "an implausible cache size")
        src = np.concatenate([self.a] * (frames // len(self.a) + 1))[:frames]
        out = placed(np.zeros_like(src), 16)
        v._stream = -1
        for label, call in [("mirror", v.mirror), ("rotate", v.rotate),
                            ("move by nothing", lambda x, **k: v.move(x, 0, 0, **k))]:
            with self.subTest(op=label):
                call(src, out=out, threads=4)
                want = per_frame(call, self.a)
                for i in range(0, frames, 97):
                    np.testing.assert_array_equal(out[i], want[i % len(self.a)])
                np.testing.assert_array_equal(out[-1], want[(frames - 1) % len(self.a)])

    def test_the_frames_run_on_threads_of_its_own(self):
        src, out = self.a, np.zeros_like(self.a)
        for threads, ran in [(1, 1), (3, 3), (5, 5), (64, 5)]:
            with self.subTest(threads=threads):
                self.assertEqual(
                    self.real.VeldarinStackRun(0, len(src), threads, 0, out.ctypes.data,
                                               FRAME_BYTES, src.ctypes.data, FRAME_BYTES,
                                               None, 0, 0, 0, 0, 0, 0), ran)
                np.testing.assert_array_equal(out, src[:, :, ::-1])

    def test_a_library_loaded_from_elsewhere_is_used_for_every_frame(self):
        # The stack library carries the package's own code: beside any other
        # library it stays unused, and the frames go to that library.
        with tempfile.TemporaryDirectory() as work:
            copy = os.path.join(work, "libveldarin.so")
            shutil.copy(v.library_path(), copy)
            code = ("import numpy as np, veldarin as v\n"
                    "s = np.arange(3 * 512 * 512, dtype=np.int64).reshape(3, 512, 512).astype(np.int16)\n"
                    "assert (v.mirror(s, threads=2) == s[:, :, ::-1]).all()\n"
                    "print(v._stack, v.library_path())\n")
            env = dict(os.environ, VELDARIN_LIBRARY=copy)
            done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                                  text=True, timeout=120, cwd=work)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, f"None {copy}\n")


if __name__ == "__main__":
    unittest.main()
