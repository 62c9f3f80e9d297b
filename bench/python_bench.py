"""The Python package on a stack: threads over a 1024-frame stack, and the
cost of going through it against numpy's own copy.

  PYTHONPATH=build/native/python python3 bench/python_bench.py [--frames N] [--threads T]

Prints the best of several runs of each, and the two goals: smoothing with
T threads at least 4.5 x faster than with one, and mirroring the stack on T
threads within 1.5 x of numpy.copyto of it into a preallocated array.
"""

import argparse
import time

import numpy as np

import veldarin as v


def best(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times), max(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=1024)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    n, t = args.frames, args.threads

    stack = np.random.default_rng(1).integers(-4096, 4096, size=(n, 512, 512)).astype(np.int16)
    out = np.empty_like(stack)
    out.fill(0)  # every page mapped before anything is timed
    print(f"veldarin {v.__version__} ({v.library_path()}), {n} frames "
          f"({stack.nbytes / 2**20:.0f} MiB), best (worst) of {args.runs} runs")

    rows = {}
    for name, fn in [
        ("smooth level 3, 1 thread", lambda: v.smooth(stack, 3, out=out, threads=1)),
        (f"smooth level 3, {t} threads", lambda: v.smooth(stack, 3, out=out, threads=t)),
        ("mirror, 1 thread", lambda: v.mirror(stack, out=out, threads=1)),
        (f"mirror, {t} threads", lambda: v.mirror(stack, out=out, threads=t)),
        ("numpy.copyto into a preallocated stack", lambda: np.copyto(out, stack)),
    ]:
        fn()  # warm-up
        rows[name] = best(fn, args.runs)
        lo, hi = rows[name]
        print(f"  {name:<42} {lo * 1e3:8.1f} ms ({hi * 1e3:.1f})  "
              f"{n / lo:8.0f} frames/s")

    speedup = rows["smooth level 3, 1 thread"][0] / rows[f"smooth level 3, {t} threads"][0]
    ratio = rows[f"mirror, {t} threads"][0] / rows["numpy.copyto into a preallocated stack"][0]
    print(f"goal: smooth on {t} threads / 1 thread = {speedup:.2f} x (at least 4.5 x): "
          f"{'met' if speedup >= 4.5 else 'MISSED'}")
    print(f"goal: mirror on {t} threads / numpy.copyto = {ratio:.2f} x (at most 1.5 x): "
          f"{'met' if ratio <= 1.5 else 'MISSED'}")


if __name__ == "__main__":
    main()
