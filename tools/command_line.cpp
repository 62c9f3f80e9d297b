/*
 * Turns argv into an Invocation in one pass from left to right, then checks the result as a whole.
 * The first argument picks the command; for an operation it also starts a list of steps, which '+'
 * extends, and step options apply to the last step so far. Checks that need the full line, such as
 * the number of input files, wait until the loop has ended. Errors leave as a UsageError, so a
 * returned Invocation has passed the checks of its command.
 */
#include "command_line.h"

#include <errno.h>
#include <stdlib.h>

#include "tool_error.h"
#include "veldarin.h"

namespace vtool {

// Ranges and defaults are written out by hand here and are not derived from the parser: a change
// to the level range or to an option's name in ParseCommandLine has to be repeated in this text.
const char kUsage[] =
    "usage: veldarin COMMAND [OPTIONS] FILE...\n"
    "\n"
    "operations (chain several with '+': rotate + smooth --level 2 IN -o OUT)\n"
    "  move --dx N --dy N IN -o OUT      shift by N columns (right +), rows "
    "(down +)\n"
    "  rotate IN -o OUT                  a quarter turn clockwise\n"
    "  mirror IN -o OUT                  left to right\n"
    "  sub [--dx N --dy N] A B -o OUT    A minus B shifted; prints the "
    "alignment case\n"
    "  avg [--dx N --dy N] A B -o OUT    mean of A and B shifted, halves "
    "rounded up\n"
    "  smooth --level N IN -o OUT        5 x 5 smoothing, level 1 .. 5 (0: "
    "copy)\n"
    "  sharpen --level N IN -o OUT       5 x 5 sharpening, level 1 .. 5 (0: "
    "copy)\n"
    "  (in a chain, --with FILE gives sub or avg its second frame)\n"
    "other commands\n"
    "  info IN                           size, min, max, blank count, CRC-32 "
    "per frame\n"
    "  preview IN -o OUT.png             8-bit RGB picture, blank pixels "
    "magenta\n"
    "  demo [--out DIR]                  run everything on a built-in frame\n"
    "options\n"
    "  -o FILE                 output: .raw (any number of frames), .pgm, "
    ".png\n"
    "  --preview FILE.png      also write a preview of the result\n"
    "  --window LO,HI          preview window (default -4096,4095)\n"
    "  --pad                   pad other sizes with blank and crop to 512 x "
    "512\n"
    "  --overwrite-input       allow -o to name an input file\n"
    "  --threads N             threads for a sequence (default: one per core)\n"
    "files: .raw little-endian 524,288-byte frames (several make a sequence),\n"
    "  .pgm P5 and .png grayscale, 16-bit samples = pixel + 32768\n";

namespace {

// Reads a decimal number that must fill the whole text and lie in lo .. hi, both included. Callers
// pass bounds that fit an int, which keeps the final cast exact.
int ParseInt(const std::string& option, const std::string& text, long lo,
             long hi) {
  // strtol sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const long v = strtol(text.c_str(), &end, 10);
  // The empty text needs its own test, because strtol then leaves end on the terminator as if all
  // had been read. "12x" stops at 'x', and a number too large for long sets errno.
  if (text.empty() || *end != '\0' || errno != 0)
    throw UsageError(option + ": '" + text + "' is not a whole number");
  if (v < lo || v > hi)
    throw UsageError(option + ": " + text + " is outside " +
                     std::to_string(lo) + " .. " + std::to_string(hi));
  return static_cast<int>(v);
}

// Splits at the first comma only. In "1,2,3" the upper part becomes "2,3", which ParseInt refuses,
// so extra values are not dropped silently. Both ends are limited to the range of a 16-bit pixel.
Window ParseWindow(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos)
    throw UsageError("--window: '" + text + "' is not LO,HI");
  Window w;
  w.lo = ParseInt("--window", text.substr(0, comma), -32768, 32767);
  w.hi = ParseInt("--window", text.substr(comma + 1), -32768, 32767);
  if (w.lo >= w.hi) throw UsageError("--window: LO must be below HI");
  return w;
}

// Operations are tried last, through OpFromName, which fills first->op. A name matched further up
// would therefore hide an operation of the same name. The caller uses *first only when kSteps is
// returned.
Command CommandFromName(const std::string& name, Step* first) {
  if (name == "-h" || name == "--help" || name == "help") return Command::kHelp;
  if (name == "--version") return Command::kVersion;
  if (name == "info") return Command::kInfo;
  if (name == "preview") return Command::kPreview;
  if (name == "demo") return Command::kDemo;
  if (OpFromName(name, &first->op)) return Command::kSteps;
  throw UsageError("unknown command '" + name +
                   "' (veldarin --help lists them)");
}

}  // namespace

Invocation ParseCommandLine(int argc, char** argv) {
  Invocation inv;
  // The default Invocation stands for an empty command line; Run checks argc again to tell it from
  // a request for help.
  if (argc < 2) return inv;
  Step first;
  inv.command = CommandFromName(argv[1], &first);
  // From here on kSteps means that steps is not empty, which the calls of steps.back() below
  // depend on.
  if (inv.command == Command::kSteps) inv.steps.push_back(first);
  // Belongs to the last step only: it is set by --level and cleared again by each '+'.
  bool level_given = false;

  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    // Splits "--window=-100,200" into "--window" and "-100,200". Only the first '=' counts, so a
    // value may contain more of them, and a file name such as a=b.raw stays whole because it lacks
    // the dashes.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Call it at most once per option: without an attached value it advances i, so that the loop
    // does not take the value for an input file. The next argument is used even if it starts with
    // '-', which lets "--dx -5" work.
    auto next_value = [&]() -> std::string {
      if (has_value) return value;
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };

    if (arg == "+") {
      if (inv.command != Command::kSteps)
        throw UsageError("'+' chains operations, not other commands");
      // The step being closed must be checked before the push below, since afterwards back() is
      // the new step and level_given has been reset.
      if (TakesLevel(inv.steps.back().op) && !level_given)
        throw UsageError(std::string(OpName(inv.steps.back().op)) +
                         " needs --level 0 .. 5");
      Step s;
      if (i + 1 >= argc || !OpFromName(argv[i + 1], &s.op))
        throw UsageError("'+' must be followed by an operation");
      inv.steps.push_back(s);
      level_given = false;
      // Skips the operation's name, already read from argv[i + 1]; the loop's own increment then
      // moves past it.
      ++i;
      continue;
    }
    // Fetched anew for each argument, because a push_back at '+' may move the steps and leave an
    // older pointer dangling.
    Step* step = inv.command == Command::kSteps ? &inv.steps.back() : nullptr;
    const std::string op_name = step ? OpName(step->op) : "";

    if (arg == "--dx" || arg == "--dy") {
      if (step == nullptr || !TakesShift(step->op))
        throw UsageError(arg + " does not apply to " +
                         (step ? op_name : std::string(argv[1])));
      const int v = ParseInt(arg, next_value(), -IMG_SIDE, IMG_SIDE);
      (arg == "--dx" ? step->dx : step->dy) = v;
    } else if (arg == "--level") {
      if (step == nullptr || !TakesLevel(step->op))
        throw UsageError("--level does not apply to " +
                         (step ? op_name : std::string(argv[1])));
      step->level = ParseInt("--level", next_value(), 0, 5);
      level_given = true;
    } else if (arg == "--with") {
      if (step == nullptr || !TakesSecondFrame(step->op))
        throw UsageError("--with does not apply to " +
                         (step ? op_name : std::string(argv[1])));
      step->with = next_value();
    } else if (arg == "-o" || arg == "--output") {
      inv.output = next_value();
    } else if (arg == "--preview") {
      inv.preview = next_value();
    } else if (arg == "--window") {
      inv.window = ParseWindow(next_value());
    } else if (arg == "--out") {
      if (inv.command != Command::kDemo)
        throw UsageError("--out belongs to demo; use -o for an output file");
      inv.out_dir = next_value();
    } else if (arg == "--threads") {
      inv.threads = ParseInt("--threads", next_value(), 1, 1024);
    } else if (arg == "--pad" && !has_value) {
      // The flags take no value: "--pad=1" fails the has_value test and ends below as an unknown
      // option.
      inv.pad = true;
    } else if (arg == "--overwrite-input" && !has_value) {
      inv.overwrite_input = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short for this branch and is kept as an input name.
      throw UsageError("unknown option " + arg);
    } else {
      inv.inputs.push_back(arg);
    }
  }

  switch (inv.command) {
    case Command::kSteps: {
      // The loop checks a step when a '+' follows it, so the last one is still unchecked here.
      if (TakesLevel(inv.steps.back().op) && !level_given)
        throw UsageError(std::string(OpName(inv.steps.back().op)) +
                         " needs --level 0 .. 5");
      // The first sub or avg without --with takes the second file named.
      size_t wanted = 1;
      // For "sub A B" the step takes B and wanted becomes 2, which matches the two inputs; B also
      // stays in inputs. For "sub --with B A" nothing is taken and one input is expected. A second
      // step without --with finds wanted already at 2 and is refused, as one spare file cannot
      // serve both.
      for (Step& s : inv.steps) {
        if (!TakesSecondFrame(s.op) || !s.with.empty()) continue;
        if (wanted == 2 || inv.inputs.size() < 2)
          throw UsageError(std::string(OpName(s.op)) +
                           " needs a second frame: A B, or --with FILE");
        s.with = inv.inputs[1];
        wanted = 2;
      }
      // Surplus files are refused as well: "rotate A B" expects 1 and got 2.
      if (inv.inputs.size() != wanted)
        throw UsageError(inv.inputs.empty()
                             ? "no input file"
                             : "expected " + std::to_string(wanted) +
                                   " input file(s), got " +
                                   std::to_string(inv.inputs.size()));
      if (inv.output.empty()) throw UsageError("no output file (-o FILE)");
      break;
    }
    case Command::kInfo:
      if (inv.inputs.empty()) throw UsageError("info: no input file");
      if (!inv.output.empty() || !inv.preview.empty())
        throw UsageError("info writes no file; it prints");
      break;
    case Command::kPreview:
      if (inv.inputs.size() != 1)
        throw UsageError("preview takes one input file");
      // The two tests are equal when both names are missing or both are given, so exactly one of
      // -o and --preview gets through.
      if (inv.output.empty() == inv.preview.empty())
        throw UsageError("preview: name the picture with -o FILE.png");
      // Whichever option named the picture, its name ends up in inv.preview and inv.output is
      // empty.
      if (inv.preview.empty()) inv.preview = inv.output;
      inv.output.clear();
      break;
    case Command::kDemo:
      if (!inv.inputs.empty()) throw UsageError("demo takes no input file");
      break;
    case Command::kHelp:
    case Command::kVersion:
      break;
  }
  return inv;
}

}  // namespace vtool
