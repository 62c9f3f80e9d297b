// SPDX-License-Identifier: BSD-3-Clause
// `veldarin demo`: every operation on the built-in frame, written to a
// folder with a contact sheet and an index.html.
#pragma once

#include <string>

namespace vtool {

void RunDemo(const std::string& dir);

}  // namespace vtool
