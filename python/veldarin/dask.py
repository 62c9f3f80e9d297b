# SPDX-License-Identifier: BSD-3-Clause
"""The operations on dask arrays, for one machine or a Dask cluster.

A stack is a dask.array of dtype int16 and shape (N, 512, 512) chunked along
the frame axis only: each chunk holds whole frames, and one task per chunk
runs the in-process operation (veldarin.smooth and so on) on it. The result
is a dask array of the same shape and chunks; nothing runs until it is
computed, on whatever scheduler is in use (a distributed.Client makes it the
cluster's). A (512, 512) frame works the same way, as one chunk.

Every worker needs the veldarin package and its library, as in-process use
does. A chunk that is not int16 when it is computed makes its task raise the
in-process call's error, which compute() raises again in the caller.

Each task calls the library on threads=1 threads by default: the scheduler
already runs one task per worker thread.
"""

from __future__ import annotations

from typing import Optional, Tuple, Union

import dask.array as da
import numpy as np

import veldarin as _v

__all__ = ["mirror", "rotate", "move", "sub", "avg", "smooth", "sharpen"]

Stack = da.Array


def _check(x, name: str) -> da.Array:
    if not isinstance(x, da.Array):
        raise TypeError(f"{name} must be a dask array")
    if x.dtype != np.int16:
        raise TypeError(f"{name} must be a dask array of int16")
    if x.ndim not in (2, 3) or x.shape[-2:] != (_v.SIDE, _v.SIDE):
        raise ValueError(f"{name} has shape {x.shape}, need (512, 512) or (N, 512, 512)")
    if x.chunks[-2:] != ((_v.SIDE,), (_v.SIDE,)):
        raise ValueError(f"{name} must be chunked along the frame axis only, not "
                         f"{x.chunks[-2:]}; rechunk with {name}.rechunk({{-2: -1, -1: -1}})")
    return x


def _block(op: str, *arrays: np.ndarray, **kwargs) -> np.ndarray:
    # Runs on a worker: the in-process operation on one chunk.
    result = getattr(_v, op)(*arrays, **kwargs)
    return result[0] if op == "sub" else result


def _map(op: str, arrays, threads: int, **kwargs) -> da.Array:
    _v._threads(threads)
    ndim = max(x.ndim for x in arrays)
    return da.map_blocks(_block, op, *arrays, threads=threads, **kwargs, dtype=np.int16,
                         meta=np.empty((0,) * ndim, np.int16))


def _pair(a, b) -> Tuple[da.Array, da.Array]:
    # A numpy frame or stack as the second operand is made a dask array here
    # (a frame as one chunk, sent to each worker once); a stack b is chunked
    # as a, so that chunk i of each goes to one task.
    a = _check(a, "a")
    if isinstance(b, np.ndarray):
        b = da.from_array(_v._checked(b, "b"), chunks=b.shape)
    b = _check(b, "b")
    if a.ndim == 3 and b.ndim == 3:
        if a.shape[0] != b.shape[0]:
            raise ValueError(f"a has {a.shape[0]} frames and b has {b.shape[0]}; "
                             "need the same, or one (512, 512) frame")
        b = b.rechunk(a.chunks)
    return a, b


def mirror(src: Stack, *, threads: int = 1) -> Stack:
    """veldarin.mirror() of every chunk of src."""
    return _map("mirror", [_check(src, "src")], threads)


def rotate(src: Stack, *, threads: int = 1) -> Stack:
    """veldarin.rotate() of every chunk of src."""
    return _map("rotate", [_check(src, "src")], threads)


def move(src: Stack, dx: int, dy: int, *, threads: int = 1) -> Stack:
    """veldarin.move() of every chunk of src by dx, dy."""
    _v.host_shift(dx, dy)
    return _map("move", [_check(src, "src")], threads, dx=int(dx), dy=int(dy))


def smooth(src: Stack, level: int, *, threads: int = 1) -> Stack:
    """veldarin.smooth() of every chunk of src at level."""
    return _map("smooth", [_check(src, "src")], threads, level=_v._level(level))


def sharpen(src: Stack, level: int, *, threads: int = 1) -> Stack:
    """veldarin.sharpen() of every chunk of src at level."""
    return _map("sharpen", [_check(src, "src")], threads, level=_v._level(level))


def sub(a: Stack, b: Union[Stack, np.ndarray], dx: int = 0, dy: int = 0, *,
        threads: int = 1) -> Tuple[Stack, int]:
    """veldarin.sub() chunk by chunk: (the differences, the alignment case).

    b: a stack of a's length (dask, or numpy, chunked as a) or one
    (512, 512) frame, dask or numpy, subtracted from every frame of a.
    The case depends only on the shift and is known at once.
    """
    orgx, orgy, magx, magy = _v.host_shift(dx, dy)
    a, b = _pair(a, b)
    case = _v._library().ImgSub(None, None, None, orgx, orgy, magx, magy)
    return _map("sub", [a, b], threads, dx=int(dx), dy=int(dy)), case


def avg(a: Stack, b: Union[Stack, np.ndarray], dx: int = 0, dy: int = 0, *,
        threads: int = 1) -> Stack:
    """veldarin.avg() chunk by chunk; a and b as sub()."""
    _v.host_shift(dx, dy)
    a, b = _pair(a, b)
    return _map("avg", [a, b], threads, dx=int(dx), dy=int(dy))
