# SPDX-License-Identifier: BSD-3-Clause
"""pip install . : the veldarin Python package with libveldarin.so inside it.

The metadata is in pyproject.toml; this file holds what a table cannot say.
The build configures this checkout with CMake (suites and benchmarks off),
builds the shared library, the package's stack library and its build-tree
copy, and puts both libraries and the package's generated _build.py (its
version, and the libraries beside it) into the wheel. Offline, with Debian's
python3-setuptools and python3-wheel, CMake and g++:

    /usr/bin/python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation --no-index .

VELDARIN_CMAKE_ARGS adds arguments to the CMake configure step.
"""

import os
import re
import shlex
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:  # setuptools 70.1 and later carry the command themselves
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The library's version, from the three macros of its header, which the
    CMake project reads too."""
    with open(os.path.join(HERE, "include", "veldarin.h"), encoding="utf-8") as f:
        text = f.read()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.search(r"^#define VELDARIN_VERSION_%s +([0-9]+)$" % part, text, re.M)
        if not found:
            raise RuntimeError("include/veldarin.h defines no VELDARIN_VERSION_" + part)
        parts.append(found.group(1))
    return ".".join(parts)


class BuildWithLibrary(build_py):
    """build_py that also builds the native library with CMake."""

    def run(self):
        super().run()
        build = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                             "cmake")
        configure = ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DVELDARIN_BUILD_TESTS=OFF", "-DVELDARIN_BUILD_BENCH=OFF"]
        configure += shlex.split(os.environ.get("VELDARIN_CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        self.spawn(configure)
        self.spawn(["cmake", "--build", build, "--target", "veldarin", "veldarin_python",
                    "-j", jobs])
        package = os.path.join(self.build_lib, "veldarin")
        generated = os.path.join(build, "python", "_build-wheel", "_build.py")
        shutil.copyfile(generated, os.path.join(package, "_build.py"))
        # The library under the name that _build.py gives it (its soname).
        names = {}
        with open(generated, encoding="utf-8") as f:
            exec(f.read(), names)
        library = os.path.realpath(os.path.join(build, "lib", names["LIBRARY"]))
        stack = os.path.join(build, "python", "veldarin", names["STACK_LIBRARY"])
        for built, name in ((library, names["LIBRARY"]), (stack, names["STACK_LIBRARY"])):
            shutil.copyfile(built, os.path.join(package, name))
            os.chmod(os.path.join(package, name), 0o755)


class NativeDistribution(Distribution):
    # The wheel carries a native library: it installs as platform-specific.
    def has_ext_modules(self):
        return True


class AnyPython3Wheel(bdist_wheel):
    """The library is loaded with ctypes, not built against an interpreter:
    the wheel is for any Python 3 on this platform (py3-none-<platform>)."""

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(
    version=project_version(),
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": AnyPython3Wheel},
    distclass=NativeDistribution,
)
