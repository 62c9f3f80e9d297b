# SPDX-License-Identifier: BSD-3-Clause
"""The pool of threads that stacks are split across where the stack
library does not take them (frames whose rows are laid out otherwise, a
library loaded from elsewhere): bounded whatever threads= a caller asks
for, shared by calls from many threads at once, and stopped when the
interpreter exits."""

import os
import subprocess
import sys
import threading
import unittest

import numpy as np

import veldarin as v

RNG = np.random.default_rng(20261226)


def run_python(test, code):
    """What code prints in a fresh interpreter, which must end well."""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=300, cwd=os.path.dirname(os.path.abspath(__file__)))
    test.assertEqual(done.returncode, 0, done.stderr)
    return done.stdout


def pool_threads():
    return [t for t in threading.enumerate() if t.name.startswith("veldarin")]


class PoolTest(unittest.TestCase):
    def test_threads_stay_bounded_over_many_thread_counts(self):
        # In a fresh interpreter, so that the count is this loop's alone.
        code = ("import threading, numpy as np, veldarin as v\n"
                "frame = np.random.default_rng(1).integers(-32768, 32768, (512, 512)).astype(np.int16)\n"
                "src = np.broadcast_to(frame.T, (32, 512, 512))  # rows run down: the pool\n"
                "out = np.empty(src.shape, np.int16)\n"
                "for threads in range(2, 302):\n"
                "    out.fill(0)\n"
                "    v.mirror(src, out=out, threads=threads)\n"
                "    assert (out == frame.T[:, ::-1]).all(), threads\n"
                "print(threading.active_count())\n")
        # A stack of 32 frames is split across 32 threads, the calling one
        # among them, however many more are asked for.
        self.assertEqual(run_python(self, code), "32\n")

    def test_no_call_gets_more_than_max_threads(self):
        src = np.zeros((v.MAX_THREADS + 8, 512, 512), np.int16).transpose(0, 2, 1)
        v.rotate(src, out=src, threads=v.MAX_THREADS + 8)
        self.assertLessEqual(len(pool_threads()), v.MAX_THREADS - 1)

    def test_calls_from_many_threads_at_once(self):
        # Two through the pool (rows laid out otherwise), two through the
        # stack library.
        stacks = [RNG.integers(-32768, 32768, size=(9, 512, 512)).astype(np.int16)
                  for _ in range(4)]
        stacks[:2] = [np.ascontiguousarray(s.transpose(0, 2, 1)).transpose(0, 2, 1)
                      for s in stacks[:2]]
        want = [np.stack([v.smooth(f, 3, threads=1) for f in s]) for s in stacks]
        got = [None] * len(stacks)
        errors = []

        def run(i):
            try:
                for _ in range(5):
                    got[i] = v.smooth(stacks[i], 3, threads=4)
            except BaseException as e:  # reported below, in the test's thread
                errors.append(e)

        callers = [threading.Thread(target=run, args=(i,)) for i in range(len(stacks))]
        for t in callers:
            t.start()
        for t in callers:
            t.join()
        self.assertEqual(errors, [])
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, w)

    def test_the_pool_is_stopped_at_exit(self):
        # An atexit function registered before the package runs after its
        # own (last in, first out) and sees what is left.
        code = ("import atexit, threading\n"
                "def left():\n"
                "    print('left', sum(t.name.startswith('veldarin') for t in threading.enumerate()))\n"
                "atexit.register(left)\n"
                "import numpy as np, veldarin as v\n"
                "v.mirror(np.zeros((8, 512, 512), np.int16).transpose(0, 2, 1), threads=8)\n"
                "print('pool', sum(t.name.startswith('veldarin') for t in threading.enumerate()))\n")
        self.assertEqual(run_python(self, code).split("\n"), ["pool 7", "left 0", ""])


if __name__ == "__main__":
    unittest.main()
