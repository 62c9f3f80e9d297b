# SPDX-License-Identifier: BSD-3-Clause
"""Checks a DLL's PDB as Visual Studio and WinDbg use it.

    check_pdb.py VELDARIN.dll VELDARIN.pdb VELDARIN.def stdcall|cdecl|x64 SOURCE_DIR

The DLL's debug directory names the PDB by its file name alone, with the
PDB's own GUID and age (else a debugger refuses it). Every export of the
.def is a public function symbol, named as its convention decorates it, at
the address the export table gives; and a line block of the PDB starts at
that address, in the source file under SOURCE_DIR/src that defines it.
"""
import os
import re
import shutil
import subprocess
import sys


def tool(name):
    for candidate in (name, name + "-14"):
        path = shutil.which(candidate)
        if path:
            return path
    sys.exit(f"FAIL: no {name}")


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"FAIL: {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def guid_text(raw):
    """The GUID of 16 bytes as the PDB's summary writes it."""
    b = bytes(raw)
    return "{%s-%s-%s-%s-%s}" % (
        b[3::-1].hex(), b[5:3:-1].hex(), b[7:5:-1].hex(), b[8:10].hex(), b[10:].hex()
    )


def main():
    dll, pdb, def_file, convention, source = sys.argv[1:6]
    readobj = tool("llvm-readobj")
    pdbutil = tool("llvm-pdbutil")
    failures = []

    # The debug directory's CodeView record against the PDB's info stream.
    directory = run(readobj, "--coff-debug-directory", dll)
    records = re.findall(
        r"Type: CodeView.*?PDBGUID: \(([0-9A-F ]+)\)\s+PDBAge: (\d+)\s+PDBFileName: (\S*)",
        directory, re.S)
    if len(records) != 1:
        sys.exit(f"FAIL: {dll} has {len(records)} CodeView debug records, not one")
    raw, age, name = records[0]
    dll_guid = guid_text(int(x, 16) for x in raw.split())
    summary = run(pdbutil, "dump", "-summary", pdb)
    pdb_guid = re.search(r"GUID: (\{[0-9A-F-]+\})", summary).group(1)
    pdb_age = re.search(r"Age: (\d+)", summary).group(1)
    print(f"debug directory: {name}, GUID {dll_guid}, age {age}; PDB: GUID {pdb_guid}, age {pdb_age}")
    if name != "VELDARIN.pdb":
        failures.append(f"the debug directory names {name!r}, not VELDARIN.pdb")
    if (dll_guid.upper(), age) != (pdb_guid.upper(), pdb_age):
        failures.append("the PDB's GUID and age are not the DLL's")

    # Section RVAs, and each export's RVA by name.
    sections = {}
    for number, rva in re.findall(r"Number: (\d+)\s+Name: \S+ \([^)]*\)\s+VirtualSize: \S+\s+VirtualAddress: (0x[0-9A-F]+)",
                                  run(readobj, "--sections", dll)):
        sections[int(number)] = int(rva, 16)
    exports = {n: int(r, 16) for n, r in re.findall(r"Name: (\w+)\s+RVA: (0x[0-9A-F]+)", run(readobj, "--coff-exports", dll))}

    publics = {}
    for sym, flags, seg, off in re.findall(r"S_PUB32 \[size = \d+\] `([^`]+)`\s+flags = ([^,]+), addr = (\d+):(\d+)",
                                           run(pdbutil, "dump", "-publics", pdb)):
        publics[sym] = (flags, sections.get(int(seg), -1) + int(off))

    # Line blocks: (file, start RVA) from the per-module line tables.
    blocks = {}
    current = None
    for line in run(pdbutil, "dump", "-l", pdb).splitlines():
        m = re.match(r"^\s*(\S.*?) \((?:MD5|SHA1|SHA256|None).*\)$", line)
        if m:
            current = m.group(1).replace("\\", "/")
            continue
        m = re.match(r"^\s*([0-9A-F]{4}):([0-9A-F]{8})-[0-9A-F]{8}, line/addr entries", line)
        if m and current:
            blocks.setdefault(sections.get(int(m.group(1), 16), -1) + int(m.group(2), 16), current)

    with open(def_file) as f:
        names = re.findall(r"^\s+([A-Za-z_]\w*)\s+@\d+", f.read(), re.M)
    for export in names:
        pattern = {"stdcall": rf"_{export}@\d+", "cdecl": rf"_{export}", "x64": export}[convention]
        hits = [s for s in publics if re.fullmatch(pattern, s)]
        if len(hits) != 1:
            failures.append(f"{export}: {len(hits)} public symbols match {pattern}")
            continue
        flags, address = publics[hits[0]]
        where = blocks.get(address)
        print(f"{export}: public {hits[0]} ({flags}) at RVA {address:#x}, export at {exports.get(export, -1):#x}, lines in {where}")
        if "function" not in flags:
            failures.append(f"{hits[0]} is not flagged as a function")
        if address != exports.get(export):
            failures.append(f"{hits[0]} is not at the address the export table gives {export}")
        # The file as the tree names it, whatever root the PDB puts before it.
        m = re.search(r"(?:^|/)(src/.+)$", where or "")
        if not m:
            failures.append(f"{export}: no line block starts at its address in a file under src/")
            continue
        path = os.path.join(source, m.group(1))
        if not os.path.isfile(path) or not re.search(rf"\b{export}\(", open(path).read()):
            failures.append(f"{export}: its lines name {m.group(1)}, which does not define it")

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
