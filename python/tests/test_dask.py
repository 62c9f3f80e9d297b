# SPDX-License-Identifier: BSD-3-Clause
"""veldarin.dask on a real local cluster: two worker processes, bound to
127.0.0.1, against the in-process results."""

import logging
import unittest

import dask
import dask.array as da
import numpy as np
from distributed import Client, LocalCluster

import veldarin as v
import veldarin.dask as vd

RNG = np.random.default_rng(20261224)

cluster = client = None


def setUpModule():
    global cluster, client
    cluster = LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                           dashboard_address=None, silence_logs=logging.ERROR)
    client = Client(cluster)


def tearDownModule():
    client.close()
    cluster.close()


def on_cluster(x):
    return client.compute(x).result()


def frames(n):
    return RNG.integers(-5000, 5000, size=(n, 512, 512)).astype(np.int16)


class ClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a = frames(9)
        cls.b = frames(9)
        cls.mask = frames(1)[0]
        cls.da = da.from_array(cls.a, chunks=(4, 512, 512))

    def test_the_workers_are_separate_processes_on_localhost(self):
        self.assertTrue(cluster.scheduler_address.startswith("tcp://127.0.0.1:"))
        workers = client.scheduler_info()["workers"]
        self.assertEqual(len(workers), 2)
        for address, worker in workers.items():
            self.assertTrue(address.startswith("tcp://127.0.0.1:"), address)
            self.assertTrue(worker["nanny"].startswith("tcp://127.0.0.1:"), worker["nanny"])
        pids = client.run(lambda: __import__("os").getpid())
        self.assertEqual(len(set(pids.values())), 2)

    def test_every_operation_equals_the_in_process_result(self):
        b_rechunked = da.from_array(self.b, chunks=(3, 512, 512))
        cases = [
            ("mirror", vd.mirror(self.da), v.mirror(self.a)),
            ("rotate", vd.rotate(self.da), v.rotate(self.a)),
            ("move", vd.move(self.da, np.int8(-128), 7), v.move(self.a, -128, 7)),
            ("smooth", vd.smooth(self.da, 3), v.smooth(self.a, 3)),
            ("sharpen", vd.sharpen(self.da, 5, threads=2), v.sharpen(self.a, 5)),
            ("sub stack", vd.sub(self.da, b_rechunked, 5, -3)[0], v.sub(self.a, self.b, 5, -3)[0]),
            ("sub numpy mask", vd.sub(self.da, self.mask, -2, 0)[0], v.sub(self.a, self.mask, -2, 0)[0]),
            ("avg dask mask", vd.avg(self.da, da.from_array(self.mask), 4, 4),
             v.avg(self.a, self.mask, 4, 4)),
            ("avg numpy stack", vd.avg(self.da, self.b), v.avg(self.a, self.b)),
            ("one frame", vd.smooth(da.from_array(self.mask), 2), v.smooth(self.mask, 2)),
        ]
        for name, lazy, want in cases:
            with self.subTest(op=name):
                self.assertEqual(lazy.shape, want.shape)
                got = on_cluster(lazy)
                self.assertEqual(got.dtype, np.int16)
                np.testing.assert_array_equal(got, want)
        # Chained: stays chunked by frames, one task per chunk for each step.
        chained = vd.mirror(vd.smooth(self.da, 4))
        self.assertEqual(chained.chunks, self.da.chunks)
        np.testing.assert_array_equal(on_cluster(chained), v.mirror(v.smooth(self.a, 4)))
        # The same graph on the in-process threads gives the same.
        with dask.config.set(scheduler="threads"):
            np.testing.assert_array_equal(chained.compute(), v.mirror(v.smooth(self.a, 4)))

    def test_sub_knows_the_case_before_computing(self):
        for (dx, dy), case in [((0, 0), 0), ((-3, 0), 1), ((0, 2), 2), ((4, 0), 3), ((4, 5), 4)]:
            with self.subTest(dx=dx, dy=dy):
                self.assertEqual(vd.sub(self.da, self.mask, dx, dy)[1], case)

    def test_a_chunk_of_the_wrong_dtype_fails_as_in_process(self):
        # The stack says int16, its last chunk is int32 when computed.
        bad = dask.delayed(lambda x: x.astype(np.int32))(self.a[8:])
        stack = da.concatenate([self.da[:8], da.from_delayed(bad, (1, 512, 512), np.int16)])
        with self.assertRaises(TypeError) as in_process:
            v.smooth(self.a[8:].astype(np.int32), 3)
        with self.assertRaises(TypeError) as remote:
            on_cluster(vd.smooth(stack, 3))
        self.assertEqual(str(remote.exception), str(in_process.exception))
        # The cluster is still there for the next computation.
        np.testing.assert_array_equal(on_cluster(vd.mirror(self.da)), v.mirror(self.a))

    def test_bad_arrays_are_refused_before_anything_runs(self):
        cases = [
            (TypeError, "src", lambda: vd.mirror(self.a)),
            (TypeError, "src", lambda: vd.mirror(self.da.astype(np.int32))),
            (ValueError, "src", lambda: vd.smooth(self.da[:, :256], 2)),
            (ValueError, "src", lambda: vd.rotate(self.da.rechunk((4, 256, 512)))),
            (ValueError, "b", lambda: vd.avg(self.da, self.da[:5])),
            (ValueError, "b", lambda: vd.sub(self.da, self.b[:5])),
            (TypeError, "b", lambda: vd.sub(self.da, self.mask.astype(np.int32))),
            (ValueError, "level", lambda: vd.smooth(self.da, 6)),
            (TypeError, "dx", lambda: vd.move(self.da, True, 0)),
            (TypeError, "dy", lambda: vd.avg(self.da, self.mask, 0, 1.5)),
            (TypeError, "level", lambda: vd.sharpen(self.da, "3")),
            (TypeError, "threads", lambda: vd.mirror(self.da, threads=2.0)),
            (ValueError, "threads", lambda: vd.rotate(self.da, threads=0)),
            (TypeError, "b", lambda: vd.sub(self.da, np.ma.masked_array(self.mask))),
        ]
        for error, name, call in cases:
            with self.subTest(name=name):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(name, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
