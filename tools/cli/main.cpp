// SPDX-License-Identifier: BSD-3-Clause
// veldarin: the six operations on frame files, from the command line.
#include <stdio.h>

#include <new>

#include "base/tool_error.h"
#include "cli/command_line.h"
#include "demo/demo.h"
#include "files/output_file.h"
#include "run/commands.h"

namespace vtool {

namespace {

int Run(int argc, char** argv) {
  const Invocation inv = ParseCommandLine(argc, argv);
  switch (inv.command) {
    case Command::kHelp:
      // Usage that was asked for goes to stdout with success. With no argument at all the same
      // text goes to stderr with kExitUsage, so a script that forgets the command sees a failure.
      fputs(Usage().c_str(), argc < 2 ? stderr : stdout);
      return argc < 2 ? kExitUsage : kExitOk;
    case Command::kVersion:
      printf("veldarin %s\n", VELDARIN_VERSION);
      return kExitOk;
    case Command::kSteps:
      RunSteps(inv);
      return kExitOk;
    case Command::kInfo:
      RunInfo(inv);
      return kExitOk;
    case Command::kPreview:
      RunPreview(inv);
      return kExitOk;
    case Command::kDemo:
      RunDemo(inv.out_dir);
      return kExitOk;
  }
  return kExitOk;
}

}  // namespace

}  // namespace vtool

int main(int argc, char** argv) {
  // Called before Run, so that it is in force before a command can start writing files.
  vtool::RemoveTemporaryFilesOnSignals();
  try {
    return vtool::Run(argc, argv);
  } catch (const vtool::ToolError& e) {
    fprintf(stderr, "veldarin: %s\n", e.what());
    return e.code;
  } catch (const std::bad_alloc&) {
    // bad_alloc is caught ahead of std::exception, its base class; in the other order this message
    // would never be printed.
    fprintf(stderr, "veldarin: out of memory\n");
    return vtool::kExitData;
  } catch (const std::exception& e) {
    fprintf(stderr, "veldarin: %s\n", e.what());
    return vtool::kExitData;
  }
}
