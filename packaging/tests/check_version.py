# SPDX-License-Identifier: BSD-3-Clause
"""Reads the VERSIONINFO resource of a PE file and checks it against the
version that veldarin.h defines and, if given, the CMake package's version
file, and the variant's description:
  python3 check_version.py VELDARIN.dll veldarin.h x86|x86-cdecl|x64 \
      [veldarinConfigVersion.cmake] [veldarin.pc]
  python3 check_version.py --no-dll veldarin.h [package files...]
      (the header against the package files alone, for builds without a DLL)"""

import re
import struct
import sys

# What the version resource says of each build; all are named VELDARIN.dll,
# so this is how a script or an installer tells them apart.
VARIANTS = {
    "x86": {"FileDescription": "VELDARIN DLL (x86, __stdcall)", "SpecialBuild": None,
            "Comments": "32-bit Windows (x86); exports are __stdcall: the callee pops the arguments."},
    "x86-cdecl": {"FileDescription": "VELDARIN DLL (x86, __cdecl)",
                  "SpecialBuild": "__cdecl exports, for hosts that define VELDARIN_USE_CDECL; not for __stdcall hosts.",
                  "Comments": "32-bit Windows (x86); exports are __cdecl: the caller pops the arguments."},
    "x64": {"FileDescription": "VELDARIN DLL (x64)", "SpecialBuild": None,
            "Comments": "64-bit Windows (x86-64); the platform's one calling convention."},
}
VS_FF_SPECIALBUILD = 0x20


def header_version(path):
    """MAJOR.MINOR.PATCH from the VELDARIN_VERSION_* macros of the header."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.findall(r"^#define VELDARIN_VERSION_%s (\d+)$" % part, text, re.M)
        assert len(found) == 1, "%s defines VELDARIN_VERSION_%s %d times" % (path, part, len(found))
        parts.append(found[0])
    return ".".join(parts)


def package_version(path):
    """PACKAGE_VERSION of a CMake package version file, or a .pc file's
    Version."""
    pattern = r"^Version: (.*)$" if path.endswith(".pc") else r'^set\(PACKAGE_VERSION "([^"]*)"\)'
    with open(path, encoding="utf-8") as f:
        found = re.findall(pattern, f.read(), re.M)
    assert len(found) == 1, "no version in " + path
    return found[0]


def resource_data(pe, type_id):
    """Bytes of the first resource of type_id."""
    (lfanew,) = struct.unpack_from("<I", pe, 0x3C)
    assert pe[lfanew:lfanew + 4] == b"PE\0\0", "not a PE file"
    sections, opt_size = struct.unpack_from("<H12xH", pe, lfanew + 6)
    opt = lfanew + 24
    magic = struct.unpack_from("<H", pe, opt)[0]
    assert magic in (0x10B, 0x20B), "neither PE32 nor PE32+"
    directories = opt + (96 if magic == 0x10B else 112)
    rsrc_rva, _ = struct.unpack_from("<II", pe, directories + 2 * 8)
    table = opt + opt_size
    spans = [struct.unpack_from("<8xIIII", pe, table + 40 * i) for i in range(sections)]

    def at(rva):
        for vsize, va, rawsize, raw in spans:
            if va <= rva < va + max(vsize, rawsize):
                return raw + rva - va
        raise ValueError("RVA %#x in no section" % rva)

    base = at(rsrc_rva)

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", pe, base + offset)
        for i in range(named + ids):
            yield struct.unpack_from("<II", pe, base + offset + 16 + 8 * i)

    node = next(off for name, off in entries(0) if name == type_id)
    while node & 0x80000000:  # down through name and language to the data
        node = next(iter(entries(node & 0x7FFFFFFF)))[1]
    rva, size = struct.unpack_from("<II", pe, base + node)
    return pe[at(rva):at(rva) + size]


def parse(block, offset=0):
    """(key, value bytes, is text, children) of one VS_VERSIONINFO node."""
    length, value_length, is_text = struct.unpack_from("<HHH", block, offset)
    end = block.index(b"\0\0", offset + 6)
    while (end - offset - 6) % 2:
        end = block.index(b"\0\0", end + 1)
    key = block[offset + 6:end].decode("utf-16-le")
    pos = (end + 2 + 3) & ~3
    size = value_length * 2 if is_text else value_length
    value = block[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < offset + length:
        child = parse(block, pos)
        children.append(child)
        pos = (pos + child[4] + 3) & ~3
    return key, value, is_text, children, length


def main():
    if sys.argv[1] == "--no-dll":
        path, header, variant, packages = None, sys.argv[2], None, sys.argv[3:]
    else:
        path, header, variant = sys.argv[1:4]
        packages = sys.argv[4:]
    version = header_version(header)
    failures = []
    for package in packages:
        packaged = package_version(package)
        print(f"{package}: {packaged}")
        if packaged != version:
            failures.append(f"{package} says {packaged}, the header {version}")
    print("header version:", version)
    if path is None:
        for f in failures:
            print("FAIL:", f)
        return 1 if failures or not packages else 0
    with open(path, "rb") as f:
        root = parse(resource_data(f.read(), 16))  # RT_VERSION
    assert root[0] == "VS_VERSION_INFO", root[0]
    fixed = struct.unpack("<13I", root[1])
    assert fixed[0] == 0xFEEF04BD, "no VS_FIXEDFILEINFO"
    parts = [int(p) for p in version.split(".")] + [0]
    packed = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
    strings = {}
    for child in root[3]:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                for key, value, _, _, _ in table[3]:
                    strings[key] = value.decode("utf-16-le").rstrip("\0")
    want = {"OriginalFilename": "VELDARIN.dll", "FileVersion": version, "ProductVersion": version,
            "LegalCopyright": "Copyright (c) 2026, the VELDARIN authors. BSD 3-Clause License."}
    want.update(VARIANTS[variant])
    failures += [f"{k} is {strings.get(k)!r}, want {v!r}" for k, v in want.items() if strings.get(k) != v]
    if fixed[2:4] != packed:
        failures.append("fixed file version %#x.%#x, want %#x.%#x" % (*fixed[2:4], *packed))
    if fixed[4:6] != packed:
        failures.append("fixed product version %#x.%#x, want %#x.%#x" % (*fixed[4:6], *packed))
    flags = fixed[7] & fixed[6]  # FileFlags within FileFlagsMask
    if bool(flags & VS_FF_SPECIALBUILD) != (want["SpecialBuild"] is not None):
        failures.append("special-build flag is %s" % ("set" if flags & VS_FF_SPECIALBUILD else "clear"))
    if fixed[9] != 2:  # VFT_DLL
        failures.append("file type %d, want VFT_DLL" % fixed[9])
    for key in sorted(strings):
        print(f"{key}: {strings[key]}")
    print("fixed file version %d.%d.%d.%d, flags %#x" % (fixed[2] >> 16, fixed[2] & 0xFFFF, fixed[3] >> 16,
                                                        fixed[3] & 0xFFFF, flags))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
