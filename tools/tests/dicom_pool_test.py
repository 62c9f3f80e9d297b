# SPDX-License-Identifier: BSD-3-Clause
"""Tests of DICOM folders read by the tool's pool of decoder children and
streamed file by file: frames in sequence order whatever the decoding
takes, a file that kills or exhausts its decoder reported in one line with
nothing left behind (no temporary file, no output, no process), folders
larger than the pool, and the progress bar on a terminal only.

Run: VELDARIN_TOOL=.../veldarin VELDARIN_LIBRARY=.../libveldarin.so \
     PYTHONPATH=python /usr/bin/python3 dicom_pool_test.py
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import numpy as np
import pydicom

import veldarin as v
from dicom_test import SMALL_CT, TOOL, make_dicom, need_program, read_raw
from terminal import run_on_terminal

RNG = np.random.default_rng(27)
PR_SET_CHILD_SUBREAPER = 36


def processes_left():
    """Processes the tool left: with this process the subreaper, a decoder
    child the tool did not end, or did not reap, becomes ours when the tool
    exits. Reaps and names them."""
    left = []
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return left
        if pid == 0:  # alive: end it, so that one fault is not counted twice
            for entry in os.listdir("/proc"):
                if entry.isdigit() and ppid_of(int(entry)) == os.getpid():
                    left.append("running %s" % entry)
                    os.kill(int(entry), signal.SIGKILL)
            continue
        left.append("exited %d (status %d)" % (pid, status))


def ppid_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return -1


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def open_files(pid):
    names = []
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                names.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass
    except OSError:
        pass
    return names


SERIES_UID = "1.2.826.0.1.3680043.8.498.4242"


class PoolTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise AssertionError("cannot become a subreaper: errno %d" % ctypes.get_errno())

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="veldarin-pool-")
        self.assertEqual(processes_left(), [])

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run_tool(self, args, timeout=120):
        r = subprocess.run([TOOL] + args, cwd=self.dir, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=timeout)
        self.assertEqual(processes_left(), [], args)
        return r

    def leftovers(self):
        return [os.path.join(root, f) for root, _, files in os.walk(self.dir)
                for f in files if f.startswith(".veldarin-")]

    def series(self, folder, numbers, slow=()):
        """Files named f00.dcm on, with these Instance Numbers; those at the
        indices in slow hold several JPEG 2000 frames, which take their
        decoder far longer. All are of one series. Returns {Instance
        Number: frames}."""
        os.mkdir(self.path(folder))
        frames = {}
        for i, number in enumerate(numbers):
            count = 6 if i in slow else 1
            f = RNG.integers(-1000, 1000, (count, 512, 512))
            name = self.path(folder, "f%02d.dcm" % i)
            make_dicom(name, f, frames=count, instance=number,
                       extra=[(0x0020000E, "UI", SERIES_UID)])
            if i in slow:
                subprocess.run([need_program("gdcmconv"), "--j2k", name, name + ".j2k"],
                               check=True)
                os.replace(name + ".j2k", name)
            frames[number] = f
        return frames

    def assertFailedCleanly(self, r, name, reason):
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertRegex(r.stderr, r"^veldarin: %s: %s[^\n]*\n$" % (name, reason))
        self.assertEqual(self.leftovers(), [])
        self.assertFalse(os.path.exists(self.path("out")), os.listdir(self.dir))


class OrderTest(PoolTestCase):
    def test_frames_come_in_sequence_order_whatever_the_decoding_takes(self):
        # More files than the pool has children and decodes ahead; the slow
        # ones first in sequence order, so that later files are done first.
        numbers = [5, 1, 2, 14, 3, 9, 4, 13, 6, 12, 7, 11, 8, 10, 15, 16, 0, 17, 19, 18]
        frames = self.series("in", numbers, slow={1, 4})
        want = np.concatenate([frames[n] for n in sorted(numbers)])
        cases = [  # output, what it holds
            ("out.raw", want),
            ("smooth.raw", np.stack([v.smooth(f.astype(np.int16), 3) for f in want])),
            ("out/", want),
        ]
        for out, expected in cases:
            with self.subTest(output=out):
                op = ["smooth", "--level", "3"] if out == "smooth.raw" else ["move"]
                r = self.run_tool(op + ["in", "-o", out])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "")
                if out.endswith(".raw"):
                    np.testing.assert_array_equal(read_raw(self.path(out)), expected)
                    continue
                files = sorted(os.listdir(self.path("out")))
                self.assertEqual(files, ["IM%05d.dcm" % (i + 1) for i in range(len(expected))])
                sources = {pydicom.dcmread(self.path("in", n)).SOPInstanceUID: n
                           for n in os.listdir(self.path("in"))}
                for i, name in enumerate(files):
                    ds = pydicom.dcmread(self.path("out", name))
                    np.testing.assert_array_equal(ds.pixel_array, expected[i])
                    source = sources[ds.SourceImageSequence[0].ReferencedSOPInstanceUID]
                    number = pydicom.dcmread(self.path("in", source)).InstanceNumber
                    # Frame i of the sequence comes from the file in place i
                    # of the Instance Numbers (the slow files hold 6 frames).
                    first = sum(len(frames[n]) for n in sorted(numbers) if n < number)
                    self.assertTrue(first <= i < first + len(frames[number]), (i, source))
                shutil.rmtree(self.path("out"))
        self.assertEqual(self.leftovers(), [])


class FaultTest(PoolTestCase):
    def good_folder(self, count=12):
        return self.series("in", list(range(1, count + 1)))

    def test_a_bad_file_mid_folder_is_one_line_and_leaves_nothing(self):
        with open(SMALL_CT, "rb") as f:
            good = f.read()
        pixel_tag = good.rfind(b"\xe0\x7f\x10\x00")
        lying = bytearray(good)
        lying[pixel_tag + 8:pixel_tag + 12] = (0x7FFFFFF0).to_bytes(4, "little")

        def bomb(name):  # a length that asks for gigabytes: its child's limits refuse it
            with open(self.path("in", name), "wb") as f:
                f.write(bytes(lying))

        def wide(name):  # a header that reads, values that do not fit a frame
            make_dicom(self.path("in", name), np.full((512, 512), 40000), signed=False,
                       instance=6, extra=[(0x0020000E, "UI", SERIES_UID)])

        cases = [  # how the file is bad, what the one line says
            # (a sanitizer's build, with no address space limit, refuses it
            # later, on its length or its processor time)
            (bomb, r"(a length in it is larger than a file of \d+ bytes can hold"
                   r"|pixel data of 2147483632 bytes, its 1 frame\(s\) need 32768$"
                   r"|the DICOM decoder ran past its processor time)"),
            (wide, r"frame 1, row 0, column 0: value 40000 does not fit 16 signed bits"),
        ]
        for make, reason in cases:
            for args in (["smooth", "--level", "2", "in", "-o", "out/"],
                         ["move", "in", "-o", "out.raw"],
                         ["sub", "--mask-frame", "0", "in", "-o", "out/"],
                         ["info", "in"]):
                with self.subTest(fault=make.__name__, args=args):
                    shutil.rmtree(self.path("in"), ignore_errors=True)
                    self.good_folder()
                    make("f05.dcm")
                    r = self.run_tool(args)
                    self.assertFailedCleanly(r, "in/f05.dcm", reason)
                    self.assertFalse(os.path.exists(self.path("out.raw")))

    def test_of_many_bad_files_the_first_in_order_is_reported(self):
        # Every file but the first is refused in its child, which then ends
        # and is replaced: many ended children, each reaped, and the one
        # line names the first bad file in order whichever answers first.
        self.good_folder(16)
        for i in range(1, 16):
            with open(self.path("in", "f%02d.dcm" % i), "r+b") as f:
                f.seek(0, os.SEEK_END)
                f.truncate(f.tell() - 1000)
        r = self.run_tool(["move", "in", "-o", "out/"])
        self.assertFailedCleanly(r, "in/f01.dcm", "")

    def test_a_decoder_killed_on_a_file_names_that_file(self):
        for sig in (signal.SIGSEGV, signal.SIGKILL):
            with self.subTest(signal=sig):
                shutil.rmtree(self.path("in"), ignore_errors=True)
                frames = self.series("in", list(range(1, 13)), slow={7})
                p = subprocess.Popen([TOOL, "move", "in", "-o", "out/"], cwd=self.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
                # Kill the child that holds the slow file open, while it decodes it.
                slow = os.path.realpath(self.path("in", "f07.dcm"))
                killed = False
                deadline = time.monotonic() + 60
                while not killed and p.poll() is None and time.monotonic() < deadline:
                    for child in children_of(p.pid):
                        if slow in open_files(child):
                            os.kill(child, sig)
                            killed = True
                out, err = p.communicate(timeout=120)
                self.assertTrue(killed, "the slow file was never seen in a child")
                self.assertEqual(processes_left(), [])
                r = subprocess.CompletedProcess(p.args, p.returncode, out, err)
                self.assertFailedCleanly(r, "in/f07.dcm", "the DICOM decoder failed on this file")
                self.assertEqual(len(frames), 12)


class ProgressTest(PoolTestCase):
    def test_progress_bar_only_on_a_terminal(self):
        self.series("in", list(range(9)))
        p, shown = run_on_terminal([TOOL, "rotate", "in", "-o", "out/"], self.dir)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(processes_left(), [])
        self.assertIn(b"\r[", shown)
        self.assertIn(b"] 9/9 frames", shown)
        self.assertTrue(shown.endswith(b"\r\n"), shown)
        shutil.rmtree(self.path("out"))
        r = self.run_tool(["rotate", "in", "-o", "out/"])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
