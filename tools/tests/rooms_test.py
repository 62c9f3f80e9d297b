# SPDX-License-Identifier: BSD-3-Clause
"""The tool's folders are rooms in layers: a file includes headers of its own
room and of the rooms below it, never of a room above, and no chain of
includes comes back to the file it starts from."""

import pathlib
import re
import unittest

TOOLS = pathlib.Path(__file__).resolve().parent.parent
# Lowest first.
ROOMS = ["base", "files", "dicom", "formats", "run", "demo", "cli"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources():
    for room in ROOMS:
        for path in sorted((TOOLS / room).iterdir()):
            if path.suffix in (".h", ".cpp"):
                yield room, path


def tool_includes(path):
    """The includes of path that name a room: "formats/format.h"."""
    return [name for name in INCLUDE.findall(path.read_text())
            if name.split("/", 1)[0] in ROOMS]


class RoomsTest(unittest.TestCase):
    def test_every_folder_is_a_room(self):
        folders = {p.name for p in TOOLS.iterdir() if p.is_dir()} - {"tests"}
        self.assertEqual(folders, set(ROOMS))

    def test_includes_stay_in_their_room_or_go_down(self):
        for room, path in sources():
            for name in tool_includes(path):
                with self.subTest(file=f"{room}/{path.name}", include=name):
                    self.assertTrue((TOOLS / name).is_file())
                    target = name.split("/", 1)[0]
                    self.assertLessEqual(ROOMS.index(target), ROOMS.index(room))

    def test_no_include_chain_comes_back(self):
        graph = {f"{room}/{path.name}": tool_includes(path)
                 for room, path in sources()}
        done, on_path = set(), []

        def visit(name):
            if name in on_path:
                self.fail("include circle: " + " -> ".join(on_path + [name]))
            if name in done:
                return
            on_path.append(name)
            for child in graph.get(name, []):
                visit(child)
            on_path.pop()
            done.add(name)

        for name in graph:
            visit(name)


if __name__ == "__main__":
    unittest.main()
