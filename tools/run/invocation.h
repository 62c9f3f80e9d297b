// SPDX-License-Identifier: BSD-3-Clause
// What one run of the tool is asked to do: the command, its steps and
// options, the files. The command line (cli/) fills it in.
#pragma once

#include <string>
#include <vector>

#include "formats/preview.h"
#include "run/ops.h"

namespace vtool {

enum class Command { kHelp, kVersion, kSteps, kInfo, kPreview, kDemo };

struct Invocation {
  Command command = Command::kHelp;
  std::vector<Step> steps;                // kSteps: one or more, joined by "+"
  std::vector<std::string> inputs;        // the positional file names
  std::string output;                     // -o
  std::string preview;                    // --preview, or preview's -o
  std::string out_dir = "veldarin-demo";  // demo --out
  Window window;
  bool pad = false;
  bool values_stored = false;  // --values stored: DICOM stored values as is
  std::string compress;        // --compress: jpeg-ls or rle for DICOM output
  bool overwrite_input = false;
  int threads = 0;
  bool window_given = false;    // --window named: the preview's window
  int frame = 0;                // preview --frame: 1-based, 0 when not named
  bool each_series = false;     // --each-series: a folder's series one by one
  bool replace_series = false;  // --replace-series: a folder output's old files
};

}  // namespace vtool
