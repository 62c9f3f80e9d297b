// SPDX-License-Identifier: BSD-3-Clause
// The run room: the commands that work on files (a chain of steps, info,
// preview), over a single frame, a raw sequence streamed on all cores
// (sequence.h) or frames held in memory (in_memory_run.h), with the
// operations (ops.h), the mask search and the frame statistics. It may use
// formats/, dicom/, files/, base/ and the library.
#pragma once

#include "run/invocation.h"

namespace vtool {

// Every output is checked before any work, and nothing is committed until
// every output is written.
void RunSteps(const Invocation& inv);
void RunInfo(const Invocation& inv);
void RunPreview(const Invocation& inv);

}  // namespace vtool
