"""VELDARIN from Python: the six operations on numpy int16 frames.

A frame is a numpy array of dtype int16 and shape (512, 512), row 0 at the
top. Every function returns a new frame and leaves its inputs alone.

The library is loaded on first use: the file named by the environment
variable VELDARIN_LIBRARY, else libveldarin.so (Linux) or VELDARIN.dll
(Windows) found the usual way. On Windows the DLL's exports are __stdcall,
loaded with ctypes.WinDLL; call load(path, cdecl=True) first for a DLL built
with VELDARIN_CDECL.

Shifts are given as a person thinks of them: dx columns (positive: right),
dy rows (positive: down), each -512 .. 512.
"""

import ctypes
import ctypes.util
import os

import numpy as np

SIDE = 512
BLANK = -2000
PIX_MIN = -4096
PIX_MAX = 4095
SMTH_SHARPEN = 0
SMTH_SMOOTH = 1
ALIGN_NAMES = ("ALIGN_NONE", "ALIGN_LEFT_UP", "ALIGN_LEFT_DOWN",
               "ALIGN_RIGHT_UP", "ALIGN_RIGHT_DOWN")

_lib = None

_FRAME = ctypes.POINTER(ctypes.c_int16)
_I32 = ctypes.c_int32
_SIGNATURES = {
    "RlRvsl": (_FRAME, _FRAME),
    "ImgClkw": (_FRAME, _FRAME),
    "SmthSharp": (_FRAME, _FRAME, _I32, _I32),
    "ImgSub": (_FRAME, _FRAME, _FRAME, _I32, _I32, _I32, _I32),
    "ImgAdd": (_FRAME, _FRAME, _FRAME, _I32, _I32, _I32, _I32),
    "ImgMove": (_FRAME, _FRAME, _I32, _I32, _I32, _I32, _I32),
}


def load(path=None, cdecl=False):
    """Loads the library (once more if called again) and returns it."""
    global _lib
    if path is None:
        path = os.environ.get("VELDARIN_LIBRARY")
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
    _lib = lib
    return lib


def _library():
    return _lib if _lib is not None else load()


def _frame(x, name):
    if not isinstance(x, np.ndarray) or x.dtype != np.int16:
        raise TypeError(f"{name} must be a numpy int16 array")
    if x.shape != (SIDE, SIDE):
        raise ValueError(f"{name} has shape {x.shape}, need (512, 512)")
    return np.ascontiguousarray(x)


def _ptr(x):
    return x.ctypes.data_as(_FRAME)


def host_shift(dx, dy):
    """The (orgX, orgY, magX, magY) a host passes for a shift by dx, dy."""
    for name, v in (("dx", dx), ("dy", dy)):
        if not isinstance(v, (int, np.integer)) or not -SIDE <= v <= SIDE:
            raise ValueError(f"{name} must be a whole number in -512 .. 512")
    return max(dx, 0), max(dy, 0), abs(dx), abs(dy)


def _one(fn_name, src, *extra):
    src = _frame(src, "src")
    dst = np.empty_like(src)
    getattr(_library(), fn_name)(_ptr(dst), _ptr(src), *extra)
    return dst


def _two(fn_name, a, b, dx, dy):
    a = _frame(a, "a")
    b = _frame(b, "b")
    dst = np.empty_like(a)
    code = getattr(_library(), fn_name)(_ptr(dst), _ptr(a), _ptr(b),
                                        *host_shift(dx, dy))
    return dst, code


def mirror(src):
    """Left to right (RlRvsl)."""
    return _one("RlRvsl", src)


def rotate(src):
    """A quarter turn clockwise (ImgClkw)."""
    return _one("ImgClkw", src)


def move(src, dx, dy):
    """Shifted by dx, dy; the uncovered part is BLANK (ImgMove)."""
    return _one("ImgMove", src, 0, *host_shift(dx, dy))


def sub(a, b, dx=0, dy=0):
    """a minus b shifted by dx, dy, clamped (ImgSub): (frame, align case)."""
    return _two("ImgSub", a, b, dx, dy)


def avg(a, b, dx=0, dy=0):
    """Mean of a and b shifted by dx, dy, halves rounded up (ImgAdd)."""
    return _two("ImgAdd", a, b, dx, dy)[0]


def _level(level):
    if not isinstance(level, (int, np.integer)) or not 0 <= level <= 5:
        raise ValueError("level must be 0 .. 5")
    return level


def smooth(src, level):
    """5 x 5 smoothing, level 1 .. 5; 0 is a copy (SmthSharp)."""
    return _one("SmthSharp", src, SMTH_SMOOTH, _level(level))


def sharpen(src, level):
    """5 x 5 sharpening, level 1 .. 5; 0 is a copy (SmthSharp)."""
    return _one("SmthSharp", src, SMTH_SHARPEN, _level(level))
