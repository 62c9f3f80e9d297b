# SPDX-License-Identifier: BSD-3-Clause
"""The Windows tool under Wine, a real host of VELDARIN.dll, against the
native tool: the same files must come out byte for byte, bad input (sizes
that wrap in 32 bits, the readers' fuzz seeds) must fail the same way,
special files and unwritable outputs are refused before any work, and a
signal leaves no temporary file.

Run from CTest (it sets VELDARIN_WINE, VELDARIN_TOOL, VELDARIN_NATIVE_TOOL
and the Wine prefix)."""

import os
import random
import signal
import subprocess
import tempfile
import time
import unittest

WINE = os.environ["VELDARIN_WINE"]
TOOL = os.environ["VELDARIN_TOOL"]
NATIVE = os.environ["VELDARIN_NATIVE_TOOL"]
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus")
# Wine's Ctrl+C: the tool ends with STATUS_CONTROL_C_EXIT, of which the exit
# code keeps the low byte.
CONTROL_C_EXIT = 0xC000013A & 0xFF


def frame_bytes(seed):
    """Pixels over the whole 16-bit range, every 37th one blank."""
    data = bytearray(random.Random(seed).randbytes(512 * 512 * 2))
    data[::74] = b"\x30" * len(data[::74])  # -2000 is 0xF830, little-endian
    data[1::74] = b"\xf8" * len(data[1::74])
    return bytes(data)


def default_signals():
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)


def run(command, cwd, timeout=300):
    """Output through files: with pipes, a helper process that Wine starts
    keeps them open for seconds after the program has ended."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        r = subprocess.run(command, cwd=cwd, stdout=out, stderr=err, text=True, timeout=timeout)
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
        files = [("a.raw", frames[0]), ("b.raw", frames[1]), ("seq.raw", b"".join(frames[1:])),
                 # what wrapped the 32-bit size arithmetic, and what claims gigabytes
                 ("wraps.pgm", b"P5\n4096 1048576\n255\n"), ("wraps16.pgm", b"P5\n65536 65536\n65535\n"),
                 ("square.pgm", b"P5\n1048576 1048576\n65535\n"), ("claims.pgm", b"P5\n16384 16384\n65535\n"),
                 ("digits.pgm", b"P5\n99999999999999999999 1\n255\n\0")]
        for name, data in files:
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)
        os.mkfifo(os.path.join(cls.dir, "fifo.raw"))
        os.mkdir(os.path.join(cls.dir, "taken.raw"))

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
            # the log scale is integer arithmetic: the same table on every build
            (["sub", "--mask-frame", "1", "--log", "--dx", "-3", "--dy", "2", "seq.raw", "-o", "OUT"],
             "log.raw"),
            (["sub", "--mask-frame", "0", "--log", "--auto-shift", "2", "seq.raw", "-o", "OUT"],
             "log-shift.raw"),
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
                     ["smooth", "--level", "7", "a.raw", "-o", "OUT"],
                     ["info", "--pad", "wraps.pgm"], ["info", "--pad", "wraps16.pgm"],
                     ["info", "--pad", "square.pgm"], ["info", "--pad", "claims.pgm"],
                     ["rotate", "wraps.pgm", "-o", "OUT"], ["info", "digits.pgm"]):
            with self.subTest(args=" ".join(args)):
                (win, win_data), (native, native_data) = self.both(args, "x.raw")
                self.assertEqual(win.returncode, native.returncode)
                self.assertEqual(win.stdout.replace("\r\n", "\n"), native.stdout)
                self.assertEqual(win.stderr.replace("\r\n", "\n"), native.stderr)
                self.assertIsNone(win_data)

    def test_faults_are_found_before_any_work(self):
        """Special files, outputs this build cannot write or that are not
        files: one line each, and the folder as it was."""
        cases = [
            (["rotate", "fifo.raw", "-o", "x.raw"], "fifo.raw: not a regular file"),
            (["rotate", "a.raw", "-o", "fifo.raw"], "fifo.raw: not a regular file"),
            (["rotate", "a.raw", "-o", "taken.raw"], "taken.raw: not a regular file (a folder)"),
            (["rotate", "a.raw", "-o", "x.png"], "x.png: PNG is not supported by this build"),
            (["rotate", "a.raw", "-o", "x.raw", "--preview", "p.png"], "p.png: PNG is not supported by this build"),
            (["rotate", "a.raw", "-o", "x.raw", "--preview", "p.raw"], "p.raw: a preview is a .png picture"),
            (["rotate", "a.raw", "-o", "nowhere/x.raw"], "nowhere/x.raw: cannot write: No such file or directory"),
        ]
        before = set(os.listdir(self.dir))
        for args, message in cases:
            with self.subTest(args=" ".join(args)):
                r = run([WINE, TOOL] + args, self.dir, timeout=60)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn("veldarin: " + message, r.stderr)
                self.assertEqual(set(os.listdir(self.dir)), before)

    def test_any_name_the_file_system_takes(self):
        for length in (246, 255):
            for source in ("a.raw", "seq.raw"):
                with self.subTest(length=length, source=source):
                    output = "n" * (length - 4) + ".raw"
                    win = run([WINE, TOOL, "mirror", source, "-o", output], self.dir)
                    self.assertEqual(win.returncode, 0, win.stderr)
                    native = run([NATIVE, "mirror", source, "-o", "native.raw"], self.dir)
                    self.assertEqual(native.returncode, 0, native.stderr)
                    with open(os.path.join(self.dir, output), "rb") as f, \
                            open(os.path.join(self.dir, "native.raw"), "rb") as g:
                        self.assertTrue(f.read() == g.read(), "the tools wrote different bytes")
                    os.remove(os.path.join(self.dir, output))
                    os.remove(os.path.join(self.dir, "native.raw"))

    def test_readers_on_the_fuzz_seeds(self):
        """Every seed of the reader fuzz targets: the native tool's frame or
        its one-line error, never a fault; PNG, which this build lacks, is
        refused in one line."""
        with tempfile.TemporaryDirectory() as folder:
            seen = 0
            for kind, ext in (("raw_read", ".raw"), ("pgm_read", ".pgm"), ("png_read", ".png")):
                for seed in sorted(os.listdir(os.path.join(CORPUS, kind))):
                    with open(os.path.join(CORPUS, kind, seed), "rb") as f, \
                            open(os.path.join(folder, "seed" + ext), "wb") as out:
                        out.write(f.read())
                    for pad in ([], ["--pad"]):
                        with self.subTest(seed=kind + "/" + seed, pad=pad):
                            args = ["info"] + pad + ["seed" + ext]
                            win = run([WINE, TOOL] + args, folder, timeout=60)
                            self.assertIn(win.returncode, (0, 1), win.stderr[-2000:])
                            if ext == ".png":
                                self.assertEqual(win.stderr.replace("\r\n", "\n"), "veldarin: seed.png: "
                                                 "PNG is not supported by this build (use .raw or .pgm)\n")
                                continue
                            native = run([NATIVE] + args, folder)
                            self.assertEqual(win.returncode, native.returncode, win.stderr)
                            self.assertEqual(win.stdout.replace("\r\n", "\n"), native.stdout)
                            self.assertEqual(win.stderr.replace("\r\n", "\n"), native.stderr)
                    seen += 1
            self.assertGreater(seen, 30)

    def test_a_signal_removes_the_temporary_file(self):
        """Ctrl+C (SIGINT under Wine) through the console handler; SIGTERM and
        SIGHUP end the process at once, and the file, marked to go when its
        last handle closes, goes with it."""
        # Long enough to be caught at work: 128 frames, 16 steps each.
        slow = (["smooth", "--level", "5"] + ["+", "smooth", "--level", "5"] * 15
                + ["--threads", "1", "long.raw", "-o", "out.raw"])
        with open(os.path.join(self.dir, "a.raw"), "rb") as f:
            frame = f.read()
        with open(os.path.join(self.dir, "long.raw"), "wb") as f:
            f.write(frame * 128)
        with open(os.path.join(self.dir, "out.raw"), "wb") as f:
            f.write(b"the output from before")
        for sig, code in ((signal.SIGINT, CONTROL_C_EXIT), (signal.SIGTERM, -signal.SIGTERM),
                          (signal.SIGHUP, -signal.SIGHUP)):
            with self.subTest(signal=sig.name):
                before = set(os.listdir(self.dir))
                p = subprocess.Popen([WINE, TOOL] + slow, cwd=self.dir, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=default_signals)
                try:
                    new = []
                    end = time.monotonic() + 120
                    while not new and time.monotonic() < end and p.poll() is None:
                        time.sleep(0.005)
                        new = sorted(set(os.listdir(self.dir)) - before)
                    self.assertTrue(new, "the tool ended before it made a temporary file")
                    time.sleep(0.1)
                    p.send_signal(sig)
                    self.assertEqual(p.wait(timeout=60), code)
                finally:
                    p.kill()
                    p.wait()
                # The wine server closes a killed process's files a moment later.
                end = time.monotonic() + 10
                while set(os.listdir(self.dir)) != before and time.monotonic() < end:
                    time.sleep(0.05)
                self.assertEqual(set(os.listdir(self.dir)), before)
                with open(os.path.join(self.dir, "out.raw"), "rb") as f:
                    self.assertEqual(f.read(), b"the output from before")
        os.remove(os.path.join(self.dir, "out.raw"))
        os.remove(os.path.join(self.dir, "long.raw"))

    def test_help_lists_only_the_formats_this_build_reads(self):
        usage = run([WINE, TOOL, "--help"], self.dir).stdout.replace("\r\n", "\n")
        files = usage.split("\nfiles, by extension\n", 1)[1].splitlines()
        self.assertEqual([line.split()[0] for line in files], [".raw", ".pgm"])
        native = run([NATIVE, "--help"], self.dir).stdout
        self.assertIn("\n  .png ", native)
        self.assertIn("\n  .dcm/.dicom ", native)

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
