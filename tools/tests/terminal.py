# SPDX-License-Identifier: BSD-3-Clause
"""A run of the tool whose stderr is a terminal, for the progress bar."""
import os
import pty
import subprocess


def run_on_terminal(args, cwd):
    """Runs args in cwd with stderr on a pseudo-terminal; returns the
    completed process (stdout captured) and every byte the terminal got."""
    main, side = pty.openpty()
    try:
        p = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=side, timeout=60)
        os.close(side)
        side = None
        shown = b""
        while True:
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the side closed: Linux says EIO
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(main)
        if side is not None:
            os.close(side)
    return p, shown
