"""The Windows tool under Wine, a real host of VELDARIN.dll, against the
native tool: the same files must come out byte for byte, and bad input
must fail the same way.

Run from CTest (it sets VELDARIN_WINE, VELDARIN_TOOL, VELDARIN_NATIVE_TOOL
and the Wine prefix)."""

import os
import random
import subprocess
import tempfile
import unittest

WINE = os.environ["VELDARIN_WINE"]
TOOL = os.environ["VELDARIN_TOOL"]
NATIVE = os.environ["VELDARIN_NATIVE_TOOL"]


def frame_bytes(seed):
    """Pixels over the whole 16-bit range, every 37th one blank."""
    data = bytearray(random.Random(seed).randbytes(512 * 512 * 2))
    data[::74] = b"\x30" * len(data[::74])  # -2000 is 0xF830, little-endian
    data[1::74] = b"\xf8" * len(data[1::74])
    return bytes(data)


def run(command, cwd):
    """Output through files: with pipes, a helper process that Wine starts
    keeps them open for seconds after the program has ended."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        r = subprocess.run(command, cwd=cwd, stdout=out, stderr=err, text=True, timeout=300)
        out.seek(0)
        err.seek(0)
        r.stdout, r.stderr = out.read(), err.read()
    return r


class WineToolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(NATIVE):
            raise RuntimeError(NATIVE + " is missing: build the native preset first")
        cls._tmp = tempfile.TemporaryDirectory()
        cls.dir = cls._tmp.name
        frames = [frame_bytes(seed) for seed in range(6)]
        for name, data in (("a.raw", frames[0]), ("b.raw", frames[1]), ("seq.raw", b"".join(frames[1:]))):
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def both(self, args, output):
        """Runs args with each tool, output named per tool; returns the two
        results and the two files' bytes."""
        got = []
        for tool, tag in (([WINE, TOOL], "win32"), ([NATIVE], "native")):
            named = [a.replace("OUT", tag + "-" + output) for a in args]
            r = run(tool + named, self.dir)
            path = os.path.join(self.dir, tag + "-" + output)
            data = None
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
            got.append((r, data))
        return got

    def test_operations_give_the_native_bytes(self):
        cases = [
            (["move", "--dx", "-5", "--dy", "9", "+", "sharpen", "--level", "3", "a.raw", "-o", "OUT"], "chain.raw"),
            (["sub", "--dx", "7", "--dy", "-2", "a.raw", "b.raw", "-o", "OUT"], "sub.pgm"),
            (["avg", "--dx", "-1", "--dy", "-1", "a.raw", "b.raw", "+", "rotate", "+", "mirror", "-o", "OUT"], "avg.raw"),
            (["smooth", "--level", "4", "+", "sub", "--with", "b.raw", "--dx", "2", "--dy", "3",
              "seq.raw", "-o", "OUT"], "seq-out.raw"),
            (["sub", "--mask-frame", "2", "--auto-shift", "3", "seq.raw", "-o", "OUT"], "mask.raw"),
            (["avg", "--auto-shift", "2", "a.raw", "b.raw", "-o", "OUT"], "avg-shift.raw"),
        ]
        for args, output in cases:
            with self.subTest(args=" ".join(args)):
                (win, win_data), (native, native_data) = self.both(args, output)
                self.assertEqual(win.returncode, 0, win.stderr)
                self.assertEqual(native.returncode, 0, native.stderr)
                self.assertIsNotNone(win_data)
                # A bare True or False: a failed comparison of half a
                # megabyte would print all of it.
                self.assertTrue(win_data == native_data, "the tools wrote different bytes")
                self.assertEqual(win.stdout.replace("\r\n", "\n"), native.stdout)

    def test_info_and_bad_input_read_the_same(self):
        for args in (["info", "a.raw", "seq.raw"], ["rotate", "missing.raw", "-o", "OUT"],
                     ["smooth", "--level", "7", "a.raw", "-o", "OUT"]):
            with self.subTest(args=" ".join(args)):
                (win, win_data), (native, native_data) = self.both(args, "x.raw")
                self.assertEqual(win.returncode, native.returncode)
                self.assertEqual(win.stdout.replace("\r\n", "\n"), native.stdout)
                self.assertEqual(win.stderr.replace("\r\n", "\n"), native.stderr)
                self.assertIsNone(win_data)

    def test_dicom_is_refused_in_one_line(self):
        with open(os.path.join(self.dir, "x.dcm"), "wb") as f:
            f.write(b"\0" * 128 + b"DICM")
        for args, name in ((["info", "x.dcm"], "x.dcm"),
                           (["move", "x.dcm", "-o", "y.raw"], "x.dcm"),
                           (["rotate", "a.raw", "-o", "y.dcm"], "y.dcm"),
                           (["sub", "--mask-frame", "0", "seq.raw", "-o", "y.dcm"], "y.dcm")):
            with self.subTest(args=" ".join(args)):
                before = sorted(os.listdir(self.dir))
                r = run([WINE, TOOL] + args, self.dir)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.replace("\r\n", "\n"), "veldarin: %s: DICOM is not "
                                 "supported by this build (use .raw or .pgm)\n" % name)
                self.assertEqual(sorted(os.listdir(self.dir)), before)


if __name__ == "__main__":
    unittest.main()
