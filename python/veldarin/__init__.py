# SPDX-License-Identifier: BSD-3-Clause
"""VELDARIN from Python: the six operations on numpy int16 frames and stacks.

A frame is a numpy array of dtype int16 and shape (512, 512), row 0 at the
top; a stack is an array of shape (N, 512, 512), N frames. Every operation
takes either and returns the same shape, any strides in (a contiguous copy
is made where a frame's rows are not laid out as the library reads them).
By default the result is a new array and the inputs are left alone; out=
names a preallocated int16 array of the result's shape instead, which may be
an input itself. A stack is split across threads= threads (default: every
core this process may use, at most MAX_THREADS): in one call to the
package's stack library, which runs the frames on threads of its own and
streams a result larger than the last-level cache to memory; where that
library is not in use, or a stack's rows are not laid out as the library
reads them, on a pool of threads that all calls share, the GIL released
during each frame's call.

A wrong type (a float, str or bool for a whole number; anything but a plain
int16 ndarray or memmap for an array) raises TypeError, a wrong value or
shape ValueError, naming the argument.

The library is loaded on first use: the file named by load(path), else by
the environment variable VELDARIN_LIBRARY, else the one this package was
built or installed with (inside the package when installed with pip; in
the install prefix when installed by cmake --install; in the build tree
when imported from there), else libveldarin.so found the usual way. On
Windows the DLL's exports are __stdcall, loaded with ctypes.WinDLL; call
load(path, cdecl=True) first for a DLL built with VELDARIN_CDECL.

Shifts are given as a person thinks of them: dx columns (positive: right),
dy rows (positive: down), each -512 .. 512.
"""

from __future__ import annotations

import atexit
import ctypes
import ctypes.util
import itertools
import operator
import os
import queue
import threading
from concurrent.futures import Future
from fractions import Fraction
from typing import Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

try:
    from . import _build
except ImportError:  # the bare source tree: nothing was generated
    _build = None

__all__ = [
    "mirror", "rotate", "move", "sub", "avg", "smooth", "sharpen",
    "find_shift", "host_shift", "load", "library_path", "default_threads", "MAX_THREADS",
    "SIDE", "BLANK", "PIX_MIN", "PIX_MAX", "SMTH_SHARPEN", "SMTH_SMOOTH",
    "ALIGN_NAMES", "__version__",
]

#: The library's version (the CMake project version it was built with).
__version__: str = _build.VERSION if _build is not None else "unknown"

SIDE = 512
BLANK = -2000
PIX_MIN = -4096
PIX_MAX = 4095
SMTH_SHARPEN = 0
SMTH_SMOOTH = 1
ALIGN_NAMES = ("ALIGN_NONE", "ALIGN_LEFT_UP", "ALIGN_LEFT_DOWN",
               "ALIGN_RIGHT_UP", "ALIGN_RIGHT_DOWN")

Frames = npt.NDArray[np.int16]

_ROW_BYTES = SIDE * 2
_FRAME_BYTES = SIDE * _ROW_BYTES

_lib = None
_lib_path: Optional[str] = None
# The package's stack library (one call per stack, on its own threads), in
# use only beside the package's own library, whose code it carries.
_stack = None

# Frames go in as plain addresses: a stack's frames are found by adding to
# the base address, with no ctypes object made per frame.
_PTR = ctypes.c_void_p
_I32 = ctypes.c_int32
_SIGNATURES = {
    "RlRvsl": (_PTR, _PTR),
    "ImgClkw": (_PTR, _PTR),
    "SmthSharp": (_PTR, _PTR, _I32, _I32),
    "ImgSub": (_PTR, _PTR, _PTR, _I32, _I32, _I32, _I32),
    "ImgAdd": (_PTR, _PTR, _PTR, _I32, _I32, _I32, _I32),
    "ImgMove": (_PTR, _PTR, _I32, _I32, _I32, _I32, _I32),
}


def _beside(name: Optional[str]) -> Optional[str]:
    """A file that _build.py names relative to this package, if it is there."""
    if name is None:
        return None
    path = os.path.normpath(os.path.join(os.path.dirname(__file__), name))
    return path if os.path.exists(path) else None


def _own_library() -> Optional[str]:
    """The library this package was built or installed with, if it is there."""
    # An empty name: the package uses the system's library.
    return _beside(_build.LIBRARY or None) if _build is not None else None


_I64 = ctypes.c_int64
# The operations' numbers in the stack library, and the arguments it takes:
# op, frames, threads, stream, then dst, a and b each with its step, and the
# operation's own arguments, padded to five.
_STACK_OPS = {"RlRvsl": 0, "ImgClkw": 1, "SmthSharp": 2, "ImgSub": 3, "ImgAdd": 4, "ImgMove": 5}
_STACK_ARGS = (_I32, _I64, _I32, _I32, _PTR, _I64, _PTR, _I64, _PTR, _I64) + (_I32,) * 5

#: Streaming stores on the stack path: -1 when the result is larger than
#: the last-level cache, 1 always, 0 never (for tests and benchmarks).
_stream = -1


def _load_stack(path: str):
    own = _own_library()
    stack = _beside(getattr(_build, "STACK_LIBRARY", None)) if _build is not None else None
    if stack is None or own is None or os.path.realpath(path) != os.path.realpath(own):
        return None
    lib = ctypes.CDLL(stack)
    lib.VeldarinStackRun.argtypes = _STACK_ARGS
    lib.VeldarinStackRun.restype = _I32
    lib.VeldarinStackCacheBytes.argtypes = ()
    lib.VeldarinStackCacheBytes.restype = _I64
    lib.VeldarinFindShift.argtypes = (_PTR, _PTR, _I32, ctypes.POINTER(_I64))
    lib.VeldarinFindShift.restype = None
    return lib


def load(path: Optional[str] = None, cdecl: bool = False) -> ctypes.CDLL:
    """Loads the library (once more if called again) and returns it.

    path: the file to load; without it VELDARIN_LIBRARY, then the package's
    own library, then the system's. cdecl: on Windows, the DLL was built
    with VELDARIN_CDECL.
    """
    global _lib, _lib_path
    if path is None:
        path = os.environ.get("VELDARIN_LIBRARY") or _own_library()
    if os.name == "nt":
        path = path or "VELDARIN.dll"
        lib = ctypes.CDLL(path) if cdecl else ctypes.WinDLL(path)
    else:
        path = path or ctypes.util.find_library("veldarin")
        if path is None:
            raise OSError("libveldarin.so not found; set VELDARIN_LIBRARY")
        lib = ctypes.CDLL(path)
    for name, args in _SIGNATURES.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = _I32
    global _stack
    _stack = _load_stack(path)
    _lib, _lib_path = lib, path
    return lib


def _library() -> ctypes.CDLL:
    return _lib if _lib is not None else load()


def library_path() -> str:
    """The file the library was loaded from (loading it if need be)."""
    _library()
    return _lib_path


def default_threads() -> int:
    """The threads a stack is split across by default: the usable cores."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _whole(value, name: str, lo: int, hi: int) -> int:
    # Anything that is an integer (an int, a numpy integer, whatever has
    # __index__) is taken as a Python int first, so that nothing later (abs()
    # of int8 -128, say) wraps at its width; a bool is a truth, not a number.
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a whole number in {lo} .. {hi}, not a bool")
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number in {lo} .. {hi}, "
                        f"not {type(value).__name__} {value!r:.40}") from None
    if not lo <= value <= hi:
        raise ValueError(f"{name} must be a whole number in {lo} .. {hi}, not {value}")
    return value


def host_shift(dx: int, dy: int) -> Tuple[int, int, int, int]:
    """The (orgX, orgY, magX, magY) a host passes for a shift by dx, dy."""
    dx = _whole(dx, "dx", -SIDE, SIDE)
    dy = _whole(dy, "dy", -SIDE, SIDE)
    return max(dx, 0), max(dy, 0), abs(dx), abs(dy)


def _level(level) -> int:
    return _whole(level, "level", 0, 5)


def _threads(threads) -> int:
    if threads is None:
        return default_threads()
    return _whole(threads, "threads", 1, 1 << 16)


def _plain(x, name: str) -> None:
    # The result is a plain array of the data alone: a subclass that means
    # more than its data (a mask, units) would lose it silently. A memmap is
    # its data, kept in a file.
    if not isinstance(x, np.ndarray):
        raise TypeError(f"{name} must be a numpy int16 array, not {type(x).__name__}")
    if isinstance(x, np.ma.MaskedArray):
        raise TypeError(f"{name} is a masked array, whose mask would be lost; pass "
                        f"{name}.filled(veldarin.BLANK) to make masked pixels blank")
    if type(x) is not np.ndarray and not isinstance(x, np.memmap):
        raise TypeError(f"{name} is a {type(x).__name__}, whose meaning beyond its data "
                        f"would be lost; pass numpy.asarray({name})")
    if x.dtype != np.int16:
        raise TypeError(f"{name} must be a numpy int16 array, not {x.dtype}")


def _checked(x, name: str) -> np.ndarray:
    _plain(x, name)
    if x.ndim not in (2, 3) or x.shape[-2:] != (SIDE, SIDE):
        raise ValueError(f"{name} has shape {x.shape}, need (512, 512) or (N, 512, 512)")
    return x


class _Operand:
    """One array as the frames of a stack: frame i's address, or a copy."""

    def __init__(self, x: np.ndarray, frames: int):
        if x.ndim == 2:
            # One frame for every frame of the stack: made contiguous once.
            x = np.ascontiguousarray(x)[None]
            self.step = 0
        else:
            self.step = x.strides[0]
        self.array = x
        # The library reads rows of 1024 bytes back to back; a frame laid out
        # otherwise goes through a scratch frame.
        self.direct = x.strides[1:] == (_ROW_BYTES, 2) or frames == 0
        self.base = x.__array_interface__["data"][0]

    def address(self, i: int) -> int:
        return self.base + i * self.step


def _same(x: np.ndarray, y: np.ndarray) -> bool:
    return (x.__array_interface__["data"][0] == y.__array_interface__["data"][0]
            and x.shape == y.shape and x.strides == y.strides)


def _overlaps(x: np.ndarray, y: np.ndarray) -> bool:
    try:
        return np.shares_memory(x, y, max_work=1 << 20)
    except np.TooHardError:
        return True


def _extent(x: np.ndarray) -> int:
    """The bytes from x's lowest to just past its highest element."""
    return x.itemsize + sum((n - 1) * abs(step) for n, step in zip(x.shape, x.strides))


def _writes_twice(x: np.ndarray) -> bool:
    """Whether two elements of x lie in the same memory (an as_strided view,
    a writeable zero-step broadcast): written on several threads, such an
    array would hold whichever write came last."""
    if x.ndim == 0 or x.size <= 1:
        return False
    if x.ndim == 1:
        return abs(x.strides[0]) < x.itemsize
    first = x[0]
    if _writes_twice(first):
        return True
    # Every sub-array is the first one moved by k steps: only those moved by
    # less than its extent can overlap it (interleaved frames need not).
    step, extent = abs(x.strides[0]), _extent(first)
    for k in range(1, x.shape[0]):
        if k * step >= extent:
            break
        if step == 0 or _overlaps(first, x[k]):
            return True
    return False


def _output(out, shape: Tuple[int, ...], sources: Sequence[Tuple[np.ndarray, str]]) -> np.ndarray:
    if out is None:
        return np.empty(shape, np.int16)
    _plain(out, "out")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, need {shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    if _writes_twice(out):
        raise ValueError("out has pixels that share memory (its frames or rows overlap)")
    for x, name in sources:
        # The library takes dst as any whole source frame; a frame that is
        # another frame's neighbour, or one mask read for every frame while
        # the stack is written, would be read after it was overwritten.
        if not _same(out, x) and np.may_share_memory(out, x) and _overlaps(out, x):
            raise ValueError(f"out overlaps {name} without being {name} itself")
    return out


class _Pool:
    """The worker threads that every call shares: started when a call asks
    for more than there are, never more than MAX_THREADS - 1 (the calling
    thread is a worker too), stopped when the interpreter exits."""

    def __init__(self):
        self._lock = threading.Lock()
        self._jobs: queue.SimpleQueue = queue.SimpleQueue()
        self._threads: list = []

    def grow(self, workers: int) -> None:
        with self._lock:
            while len(self._threads) < workers:
                # Daemon threads: the interpreter joins those that are not
                # before it runs atexit, where they are told to stop.
                t = threading.Thread(target=self._work, daemon=True,
                                     name=f"veldarin-{len(self._threads)}")
                t.start()
                self._threads.append(t)

    def submit(self, fn, *args) -> Future:
        job: Future = Future()
        self._jobs.put((job, fn, args))
        return job

    def _work(self) -> None:
        while True:
            item = self._jobs.get()
            if item is None:
                return
            job, fn, args = item
            try:
                job.set_result(fn(*args))
            except BaseException as e:  # handed to the call that waits for it
                job.set_exception(e)

    def stop(self) -> None:
        with self._lock:
            for _ in self._threads:
                self._jobs.put(None)
            for t in self._threads:
                t.join()
            self._threads.clear()


#: The most threads one stack is split across, whatever threads= asks.
MAX_THREADS = max(64, default_threads())

_pool = _Pool()
atexit.register(lambda: _pool.stop())


def _forget_pool() -> None:
    # A forked child has none of its parent's pool threads.
    global _pool
    _pool = _Pool()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pool)


def _run_frames(fn, dst: _Operand, sources: Sequence[_Operand], extra: Tuple[int, ...],
                frames, stop: int) -> None:
    """Calls fn for each frame index that frames (shared by the workers of one
    call) hands out, up to stop."""
    scratch = {}

    def staging(key):
        if key not in scratch:
            scratch[key] = np.empty((SIDE, SIDE), np.int16)
        return scratch[key]

    for i in frames:
        if i >= stop:
            break
        addresses = []
        for k, s in enumerate(sources):
            if s.direct:
                addresses.append(s.address(i))
            else:
                copy = staging(k)
                np.copyto(copy, s.array[i])
                addresses.append(copy.ctypes.data)
        if dst.direct:
            fn(dst.address(i), *addresses, *extra)
        else:
            result = staging("dst")
            fn(result.ctypes.data, *addresses, *extra)
            dst.array[i] = result


def _apply(fn_name: str, inputs: Sequence[Tuple[object, str]], extra: Tuple[int, ...],
           out, threads) -> np.ndarray:
    arrays = [(_checked(x, name), name) for x, name in inputs]
    workers = _threads(threads)
    stacks = [(x, name) for x, name in arrays if x.ndim == 3]
    if stacks:
        frames = stacks[0][0].shape[0]
        for x, name in stacks[1:]:
            if x.shape[0] != frames:
                raise ValueError(f"{stacks[0][1]} has {frames} frames and {name} has "
                                 f"{x.shape[0]}; need the same, or one (512, 512) frame")
        shape: Tuple[int, ...] = (frames, SIDE, SIDE)
    else:
        frames, shape = 1, (SIDE, SIDE)
    result = _output(out, shape, arrays)
    fn = getattr(_library(), fn_name)
    dst = _Operand(result if result.ndim == 3 else result[None], frames)
    sources = [_Operand(x, frames) for x, _ in arrays]
    workers = min(workers, frames, MAX_THREADS)
    if (_stack is not None and result.ndim == 3 and frames > 0 and dst.direct
            and all(x.direct for x in sources)):
        # One call for the whole stack, the interpreter lock released once.
        a = sources[0]
        b = sources[1] if len(sources) > 1 else None
        _stack.VeldarinStackRun(_STACK_OPS[fn_name], frames, workers, _stream,
                                dst.base, dst.step, a.base, a.step,
                                None if b is None else b.base, 0 if b is None else b.step,
                                *(extra + (0,) * (5 - len(extra))))
        return result
    # The workers take the next frame as they come free (next() of one
    # count is atomic under the GIL): the frames in work at any moment lie
    # close together in memory, which the stack's memory traffic favours,
    # and a worker held up by the machine's other load delays no share.
    order = itertools.count()
    if workers <= 1:
        _run_frames(fn, dst, sources, extra, order, frames)
        return result
    pool = _pool
    pool.grow(workers - 1)
    jobs = [pool.submit(_run_frames, fn, dst, sources, extra, order, frames)
            for _ in range(workers - 1)]
    try:
        # The calling thread is one of the workers.
        _run_frames(fn, dst, sources, extra, order, frames)
    finally:
        for job in jobs:
            job.result()
    return result


def find_shift(frame: np.ndarray, mask: np.ndarray, radius: int) -> Tuple[int, int, Optional[Fraction]]:
    """The shift (dx, dy) of mask, each within -radius .. radius (0 .. 32),
    that best matches frame, and its mean absolute difference as an exact
    fraction: over the pixels where neither frame is blank and the shifted
    mask has a pixel, mask pixel (r - dy, c - dx) against frame pixel (r, c).
    Ties go to the least |dx| + |dy|, then the least |dy|, then the least
    |dx|, then negative dy before positive, then negative dx before positive;
    the search is exhaustive and exact, as the tool's --auto-shift. With no
    pair at any shift: (0, 0, None). frame and mask are single frames; the
    search needs the package's own native library (a build tree, an install
    prefix or a wheel), and raises RuntimeError without it."""
    frames = []
    for x, name in ((frame, "frame"), (mask, "mask")):
        if _checked(x, name).ndim != 2:
            raise ValueError(f"{name} has shape {x.shape}, need one frame (512, 512)")
        frames.append(np.ascontiguousarray(x))
    radius = _whole(radius, "radius", 0, 32)
    _library()
    if _stack is None:
        raise RuntimeError("find_shift needs the package's own native library, which "
                           f"{library_path()} does not come with")
    out = (_I64 * 5)()
    _stack.VeldarinFindShift(frames[0].ctypes.data, frames[1].ctypes.data, radius, out)
    dx, dy, overlap, total, count = out
    return dx, dy, Fraction(total, count) if overlap else None


def mirror(src: Frames, *, out: Optional[Frames] = None,
           threads: Optional[int] = None) -> Frames:
    """src mirrored left to right (RlRvsl): result(R, C) = src(R, 511 - C).

    src: a (512, 512) frame or an (N, 512, 512) stack of int16. out: the
    array to write the result to (src itself is fine). threads: how many
    threads a stack is split across (default: every usable core).
    """
    return _apply("RlRvsl", [(src, "src")], (), out, threads)


def rotate(src: Frames, *, out: Optional[Frames] = None,
           threads: Optional[int] = None) -> Frames:
    """src turned a quarter turn clockwise (ImgClkw): the top row becomes the
    rightmost column. src, out, threads: as mirror()."""
    return _apply("ImgClkw", [(src, "src")], (), out, threads)


def move(src: Frames, dx: int, dy: int, *, out: Optional[Frames] = None,
         threads: Optional[int] = None) -> Frames:
    """src shifted by dx columns (positive: right) and dy rows (positive:
    down), each -512 .. 512; the uncovered part is BLANK (ImgMove). src,
    out, threads: as mirror()."""
    return _apply("ImgMove", [(src, "src")], (0, *host_shift(dx, dy)), out, threads)


def sub(a: Frames, b: Frames, dx: int = 0, dy: int = 0, *, out: Optional[Frames] = None,
        threads: Optional[int] = None) -> Tuple[Frames, int]:
    """a minus b shifted by dx, dy, clamped to [PIX_MIN, PIX_MAX]; BLANK where
    shifted b has no pixel (ImgSub). Returns (result, alignment case 0 .. 4);
    the case depends only on the shift, so a stack has one.

    a, b: frames or stacks; two stacks have the same length, and one
    (512, 512) frame (a mask) goes with every frame of the other's stack.
    The result has the stack's shape. out (a or b itself is fine), threads:
    as mirror().
    """
    shift = host_shift(dx, dy)
    result = _apply("ImgSub", [(a, "a"), (b, "b")], shift, out, threads)
    # With no frames the call touches no memory and still gives the case.
    case = _library().ImgSub(None, None, None, *shift)
    return result, case


def avg(a: Frames, b: Frames, dx: int = 0, dy: int = 0, *, out: Optional[Frames] = None,
        threads: Optional[int] = None) -> Frames:
    """The mean of a and b shifted by dx, dy, halves rounded up, clamped;
    BLANK where shifted b has no pixel (ImgAdd). a, b, out, threads: as
    sub()."""
    return _apply("ImgAdd", [(a, "a"), (b, "b")], host_shift(dx, dy), out, threads)


def smooth(src: Frames, level: int, *, out: Optional[Frames] = None,
           threads: Optional[int] = None) -> Frames:
    """src through the 5 x 5 smoothing filter at level 1 (weakest) .. 5; level
    0 is a copy (SmthSharp). The two-pixel border is kept. src, out,
    threads: as mirror()."""
    return _apply("SmthSharp", [(src, "src")], (SMTH_SMOOTH, _level(level)), out, threads)


def sharpen(src: Frames, level: int, *, out: Optional[Frames] = None,
            threads: Optional[int] = None) -> Frames:
    """src through the 5 x 5 sharpening filter at level 1 (weakest) .. 5;
    level 0 is a copy (SmthSharp). src, out, threads: as mirror()."""
    return _apply("SmthSharp", [(src, "src")], (SMTH_SHARPEN, _level(level)), out, threads)
