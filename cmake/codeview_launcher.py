# SPDX-License-Identifier: BSD-3-Clause
"""Compiler launcher for the objects of the DLL's PDB.

    codeview_launcher.py COMPILER ARG...

Runs the compile, then empties the compiler's command line that clang 14
records in each object's CodeView build information (LF_BUILDINFO): it
holds the source and build folders' absolute paths, which would reach the
PDB and make its bytes depend on where the tree was built. The current
directory, the source file and the compiler path stay; the object is
otherwise untouched, and the rewritten type section keeps its place in the
file.
"""
import struct
import subprocess
import sys

LF_BUILDINFO = 0x1603
LF_STRING_ID = 0x1605
COMMAND_LINE = 4  # the argument of LF_BUILDINFO that names the command line
FIRST_TYPE_INDEX = 0x1000
CV_SIGNATURE_C13 = 4


def records(data):
    """Yields (offset, kind, payload) of each type record after the signature."""
    pos = 4
    while pos < len(data):
        (length, kind) = struct.unpack_from("<HH", data, pos)
        yield pos, kind, data[pos + 4 : pos + 2 + length]
        pos += 2 + length


def padded(kind, payload):
    """One record, padded with LF_PAD bytes to a multiple of four."""
    body = struct.pack("<H", kind) + payload
    pad = (-(len(body) + 2)) % 4
    body += bytes(0xF0 + n for n in range(pad, 0, -1))
    return struct.pack("<H", len(body)) + body


def without_command_line(data):
    """The .debug$T contents with the LF_BUILDINFO command line emptied."""
    if struct.unpack_from("<I", data)[0] != CV_SIGNATURE_C13:
        sys.exit("codeview_launcher: .debug$T is not CodeView C13")
    found = list(records(data))
    targets = set()
    for _, kind, payload in found:
        if kind == LF_BUILDINFO:
            (count,) = struct.unpack_from("<H", payload)
            if count > COMMAND_LINE:
                (index,) = struct.unpack_from("<I", payload, 2 + 4 * COMMAND_LINE)
                if index >= FIRST_TYPE_INDEX:
                    targets.add(index - FIRST_TYPE_INDEX)
    out = bytearray(data[:4])
    for ordinal, (pos, kind, payload) in enumerate(found):
        if ordinal in targets:
            if kind != LF_STRING_ID:
                sys.exit("codeview_launcher: the build information's command line is not a string")
            out += padded(kind, payload[:4] + b"\0")
        else:
            (length,) = struct.unpack_from("<H", data, pos)
            out += data[pos : pos + 2 + length]
    return bytes(out)


def patch(path):
    with open(path, "rb") as f:
        obj = bytearray(f.read())
    (machine, sections) = struct.unpack_from("<HH", obj)
    if machine == 0 and sections == 0xFFFF:
        sys.exit(f"codeview_launcher: {path} is a big object file, which this does not read")
    (optional,) = struct.unpack_from("<H", obj, 16)
    for n in range(sections):
        header = 20 + optional + 40 * n
        if obj[header : header + 8] != b".debug$T":
            continue
        (size, start) = struct.unpack_from("<II", obj, header + 16)
        new = without_command_line(bytes(obj[start : start + size]))
        # Shorter or equal: written in place, the rest of the old contents
        # cleared.
        obj[start : start + size] = new + bytes(size - len(new))
        struct.pack_into("<I", obj, header + 16, len(new))
    with open(path, "wb") as f:
        f.write(obj)


def main():
    args = sys.argv[1:]
    status = subprocess.call(args)
    if status != 0:
        return status
    if "-o" not in args:
        sys.exit("codeview_launcher: no -o in the compile command")
    output = args[args.index("-o") + 1]
    if output.endswith(".obj"):
        patch(output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
