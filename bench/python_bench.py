# SPDX-License-Identifier: BSD-3-Clause
"""The Python package on a 1024-frame stack (512 MiB), against numpy's own
copy of it into a preallocated stack:

  PYTHONPATH=build/native/python /usr/bin/python3 bench/python_bench.py [--frames N] [--threads T]

Every row runs once per round, the rows interleaved, so that the machine's
other load falls on all of them alike; each row's best round counts. Prints
the rows and the goals, as ratios from this one run:
  mirror on 1 thread         <= 1.05 x numpy.copyto
  move(0, 0) on 1 thread     <= 0.95 x numpy.copyto
  mirror on T threads        <= 0.35 x numpy.copyto (on its one thread)
  smooth level 3, T threads  >= 6 x faster than on 1 thread
"""

import argparse
import time

import numpy as np

import veldarin as v


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=1024)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    n, t = args.frames, args.threads

    stack = np.random.default_rng(1).integers(-4096, 4096, size=(n, 512, 512)).astype(np.int16)
    out = np.empty_like(stack)
    out.fill(0)  # every page mapped before anything is timed
    v._library()
    path = "the stack library" if v._stack is not None else "the package's thread pool"
    print(f"veldarin {v.__version__} ({v.library_path()}, stacks through {path}), "
          f"{n} frames ({stack.nbytes / 2**20:.0f} MiB), best of {args.rounds} rounds")

    rows = {
        "numpy.copyto, 1 thread": lambda: np.copyto(out, stack),
        "mirror, 1 thread": lambda: v.mirror(stack, out=out, threads=1),
        f"mirror, {t} threads": lambda: v.mirror(stack, out=out, threads=t),
        "move(0, 0), 1 thread": lambda: v.move(stack, 0, 0, out=out, threads=1),
        "smooth level 3, 1 thread": lambda: v.smooth(stack, 3, out=out, threads=1),
        f"smooth level 3, {t} threads": lambda: v.smooth(stack, 3, out=out, threads=t),
    }
    times = {name: [] for name in rows}
    for fn in rows.values():
        fn()  # warm-up
    for _ in range(args.rounds):
        for name, fn in rows.items():
            t0 = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t0)
    best = {name: min(ts) for name, ts in times.items()}
    for name, ts in times.items():
        print(f"  {name:<32} {best[name] * 1e3:8.1f} ms (worst {max(ts) * 1e3:.1f})  "
              f"{n / best[name]:8.0f} frames/s")

    copy = best["numpy.copyto, 1 thread"]
    goals = [
        ("mirror, 1 thread / copyto", best["mirror, 1 thread"] / copy, "<=", 1.05),
        ("move(0, 0), 1 thread / copyto", best["move(0, 0), 1 thread"] / copy, "<=", 0.95),
        (f"mirror, {t} threads / copyto", best[f"mirror, {t} threads"] / copy, "<=", 0.35),
        (f"smooth, 1 thread / {t} threads",
         best["smooth level 3, 1 thread"] / best[f"smooth level 3, {t} threads"], ">=", 6.0),
    ]
    for name, ratio, sense, goal in goals:
        met = ratio <= goal if sense == "<=" else ratio >= goal
        print(f"goal: {name:<32} {ratio:5.2f} x ({sense} {goal} x): {'met' if met else 'MISSED'}")


if __name__ == "__main__":
    main()
