# SPDX-License-Identifier: BSD-3-Clause
"""Every source, script and CMake file that git tracks names its licence in
an SPDX line among its first lines (after a #! line, where it has one).
  python3 scripts/check_spdx.py [REPOSITORY]"""

import os
import re
import subprocess
import sys

LINE = "SPDX-License-Identifier: BSD-3-Clause"
# What counts as a source, script or CMake file: by ending, or by name.
ENDINGS = (".c", ".h", ".cpp", ".py", ".sh", ".cmake", ".rc", ".def", ".in")
NAMES = ("CMakeLists.txt", "run")
# Text templates that are documents, not code.
DOCUMENTS = re.compile(r"README[^/]*\.txt\.in$")


def wanted(path):
    name = os.path.basename(path)
    return (name.endswith(ENDINGS) or name in NAMES) and not DOCUMENTS.search(path)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    files = subprocess.run(["git", "-C", root, "ls-files"], check=True, capture_output=True,
                           text=True).stdout.split("\n")
    checked, missing = 0, []
    for path in filter(wanted, filter(None, files)):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            head = [f.readline() for _ in range(3)]
        if head[0].startswith("#!"):
            head = head[1:]
        checked += 1
        if not any(LINE in line for line in head[:2]):
            missing.append(path)
    for path in missing:
        print("no SPDX line:", path)
    print(f"{checked} files checked, {len(missing)} without the SPDX line")
    return 1 if missing or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
