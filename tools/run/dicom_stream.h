// SPDX-License-Identifier: BSD-3-Clause
// A DICOM input through a chain of steps that take each frame on its own,
// streaming: frames are decoded a few files ahead, processed and written one
// at a time, so that what the run holds does not grow with the folder.
#pragma once

#include "run/invocation.h"

namespace vtool {

// True when inv streams: a DICOM input to a DICOM folder or a .raw, with no
// mask frame, no shift search and no preview (which need frames other than
// the one at hand, or one frame only), and no subtraction or log scale
// (whose window or limits are made over the whole run).
bool StreamsDicom(const Invocation& inv);

// The run, with a progress bar on stderr when it is a terminal, under the
// checks of any other run: the input's series, the output folders and the
// files read. A series whose stored values take an offset from all its
// frames is held whole (RunSeries).
void RunDicomStream(const Invocation& inv);

}  // namespace vtool
