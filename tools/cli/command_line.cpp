// SPDX-License-Identifier: BSD-3-Clause
#include "cli/command_line.h"

#include <errno.h>
#include <stdlib.h>

#include "base/tool_error.h"
#include "formats/format.h"
#include "veldarin.h"

namespace vtool {

namespace {

// Turns the words of a command line into one checked Invocation, and builds the usage text from
// the same tables. The first word picks the command, the line is split into parts at each "+", and
// the words of a part are matched against the option table, whose setters write into the
// Invocation. An operation's Step is appended before its words are read, because those setters
// write to the last step. Rules that join several options or files wait until the whole line is
// read, since a file may be named in any part. Bad input leaves as a UsageError.
int ParseInt(const std::string& option, const std::string& text, long lo,
             long hi) {
  // strtol sets errno on overflow but does not clear it on success, so a stale value would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long v = strtol(text.c_str(), &end, 10);
  // Empty text leaves end on the terminator and would pass as 0, so it is tested apart. "12x"
  // stops at the x and is refused.
  if (text.empty() || *end != '\0' || errno != 0)
    throw UsageError(option + ": '" + text + "' is not a whole number");
  if (v < lo || v > hi)
    throw UsageError(option + ": " + text + " is outside " +
                     std::to_string(lo) + " .. " + std::to_string(hi));
  // The cast keeps the value as long as lo and hi themselves fit an int.
  return static_cast<int>(v);
}

// Splits at the first comma, so in "1,2,3" the second part is "2,3", which ParseInt refuses. Equal
// bounds are refused too, so hi - lo is at least 1.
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

// The commands that are not operations. A null synopsis keeps a command out
// of the usage text.
struct CommandInfo {
  const char* name;
  Command command;
  const char* synopsis;  // the words after the name
  // Must be set wherever synopsis is, because Usage appends it without a test for null.
  const char* help;
};
constexpr CommandInfo kCommands[] = {
    {"info", Command::kInfo, "IN",
     "size, min, max, blank count, CRC-32 per frame"},
    {"preview", Command::kPreview, "[--frame N] IN -o OUT.png",
     "8-bit RGB picture, blank pixels magenta"},
    {"demo", Command::kDemo, "[--out DIR]",
     "run everything on a built-in frame"},
    {"help", Command::kHelp, nullptr, nullptr},
    {"--help", Command::kHelp, nullptr, nullptr},
    {"-h", Command::kHelp, nullptr, nullptr},
    {"--version", Command::kVersion, nullptr, nullptr},
};

// An option and what it sets. An option that an operation reads names what
// the operation must take (needs) and sets inv->steps.back(); the others
// apply to any command. The usage text lists the options with help; the rest
// show in the synopses, or are a second spelling.
struct Option {
  const char* name;
  const char* value;  // what the value is called; null for a flag
  OpArgs needs;
  const char* help;
  // A plain function pointer, so the lambdas in the table capture nothing. A flag's setter gets an
  // empty value.
  void (*set)(const std::string& value, Invocation* inv);
};
constexpr Option kOptions[] = {
    {"--dx", "N", kArgShift, nullptr,
     [](const std::string& v, Invocation* inv) {
       inv->steps.back().dx = ParseInt("--dx", v, -IMG_SIDE, IMG_SIDE);
     }},
    {"--dy", "N", kArgShift, nullptr,
     [](const std::string& v, Invocation* inv) {
       inv->steps.back().dy = ParseInt("--dy", v, -IMG_SIDE, IMG_SIDE);
     }},
    {"--level", "N", kArgLevel, nullptr,
     [](const std::string& v, Invocation* inv) {
       // Level 0 is a real choice, so a missing level is told by a negative number, which this
       // range keeps out.
       inv->steps.back().level = ParseInt("--level", v, 0, 5);
     }},
    {"--mask-frame", "N", kArgMaskFrame,
     "sub: every frame of IN minus its frame N (0-based)",
     [](const std::string& v, Invocation* inv) {
       inv->steps.back().mask_frame = ParseInt("--mask-frame", v, 0, 1 << 20);
     }},
    {"--log", nullptr, kArgMaskFrame,
     "sub --mask-frame: subtract logarithms (0 .. 4095)",
     [](const std::string&, Invocation* inv) { inv->steps.back().log = true; }},
    {"--auto-shift", "R", kArgSecondFrame,
     "sub, avg: the best shift within -R .. R (1 .. 32)",
     [](const std::string& v, Invocation* inv) {
       // The range starts at 1 because CheckMaskAndAutoShift takes a value above 0 to mean that
       // the option was given.
       inv->steps.back().auto_shift = ParseInt("--auto-shift", v, 1, 32);
     }},
    {"--with", "FILE", kArgSecondFrame, nullptr,
     [](const std::string& v, Invocation* inv) { inv->steps.back().with = v; }},
    {"-o", "FILE", kArgNothing,
     "output; its name picks the format (files, below)",
     [](const std::string& v, Invocation* inv) { inv->output = v; }},
    {"--output", "FILE", kArgNothing, nullptr,
     [](const std::string& v, Invocation* inv) { inv->output = v; }},
    {"--preview", "FILE.png", kArgNothing, "also write a preview of the result",
     [](const std::string& v, Invocation* inv) { inv->preview = v; }},
    {"--window", "LO,HI", kArgNothing,
     "file's window or data's range (--preview: -4096,4095)",
     [](const std::string& v, Invocation* inv) {
       inv->window = ParseWindow(v);
       // Recorded apart from the bounds, so that a window typed by the user can be told from one
       // never set.
       inv->window_given = true;
     }},
    {"--frame", "N", kArgNothing, "preview: frame N of a sequence (1-based)",
     [](const std::string& v, Invocation* inv) {
       // The command is known before any option is read, so a setter can refuse an option that
       // belongs elsewhere.
       if (inv->command != Command::kPreview)
         throw UsageError("--frame belongs to preview");
       inv->frame = ParseInt("--frame", v, 1, 1 << 30);
     }},
    {"--pad", nullptr, kArgNothing,
     "pad other sizes with blank and crop to 512 x 512",
     [](const std::string&, Invocation* inv) { inv->pad = true; }},
    {"--values", "KIND", kArgNothing,
     "DICOM: modality (stored x slope + intercept), stored",
     [](const std::string& v, Invocation* inv) {
       if (v != "modality" && v != "stored")
         throw UsageError("--values: '" + v + "' is not modality or stored");
       inv->values_stored = v == "stored";
     }},
    {"--compress", "KIND", kArgNothing,
     "DICOM output: jpeg-ls or rle (lossless)",
     [](const std::string& v, Invocation* inv) {
       if (v != "jpeg-ls" && v != "rle")
         throw UsageError("--compress: '" + v + "' is not jpeg-ls or rle");
       inv->compress = v;
     }},
    {"--overwrite-input", nullptr, kArgNothing,
     "allow -o to name an input file",
     [](const std::string&, Invocation* inv) { inv->overwrite_input = true; }},
    {"--each-series", nullptr, kArgNothing,
     "DICOM: each series of a folder into a sub-folder",
     [](const std::string&, Invocation* inv) { inv->each_series = true; }},
    {"--replace-series", nullptr, kArgNothing,
     "DICOM folder output: replace the DICOM files it held",
     [](const std::string&, Invocation* inv) { inv->replace_series = true; }},
    {"--threads", "N", kArgNothing,
     "threads for a sequence (default: one per core)",
     [](const std::string& v, Invocation* inv) {
       inv->threads = ParseInt("--threads", v, 1, 1024);
     }},
    {"--out", "DIR", kArgNothing, nullptr,
     [](const std::string& v, Invocation* inv) {
       if (inv->command != Command::kDemo)
         throw UsageError("--out belongs to demo; use -o for an output file");
       inv->out_dir = v;
     }},
};

// Null means no such option. ReadWords also asks about file names, so a null result is not an
// error here.
const Option* FindOption(const std::string& name) {
  for (const Option& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// Any operation name gives kSteps; ParseCommandLine looks up which one. Since kCommands is
// searched first, an operation with the same name as a command there could not be reached.
Command CommandFromName(const std::string& name) {
  for (const CommandInfo& c : kCommands)
    if (name == c.name) return c.command;
  if (FindOp(name) != nullptr) return Command::kSteps;
  throw UsageError("unknown command '" + name +
                   "' (veldarin --help lists them)");
}

using Words = std::vector<std::string>;

// The arguments split at each "+". Each part starts with the name of its
// command or operation; a part after a "+" may be empty.
std::vector<Words> SplitAtPlus(int argc, char** argv) {
  // One part exists from the start, so a line without "+" gives one part. "rotate + smooth --level
  // 2" gives {rotate} and {smooth, --level, 2}.
  std::vector<Words> parts(1);
  for (int i = 1; i < argc; ++i) {
    // Only a word that is exactly "+" splits, so a file name such as a+b.png stays whole.
    if (std::string(argv[i]) == "+")
      parts.emplace_back();
    else
      parts.back().push_back(argv[i]);
  }
  return parts;
}

// Reads the words after words[0], the command or operation that errors
// name. An operation's options go to inv->steps.back().
void ReadWords(const Words& words, Invocation* inv) {
  for (size_t i = 1; i < words.size(); ++i) {
    std::string arg = words[i];
    std::string value;
    bool has_value = false;
    const size_t eq = arg.find('=');
    // Splits at the first "=", so "--with=a=b" has the value "a=b". The short form is not split:
    // "-o=x" ends as an unknown option.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      // Kept apart from value so that "--with=" counts as an empty value and does not take the
      // next word.
      has_value = true;
    }
    const Option* option = FindOption(arg);
    if (option == nullptr || (option->value == nullptr && has_value)) {
      // A lone "-" passes this test and is counted as an input.
      if (arg.size() > 1 && arg[0] == '-')
        throw UsageError("unknown option " + arg);
      inv->inputs.push_back(arg);
      continue;
    }
    // The command is tested first because steps is empty for the other commands, where back()
    // would be undefined.
    if (option->needs != kArgNothing &&
        (inv->command != Command::kSteps ||
         !Takes(inv->steps.back().op, option->needs)))
      throw UsageError(arg + " does not apply to " + words[0]);
    if (option->value != nullptr && !has_value) {
      if (i + 1 >= words.size()) throw UsageError(arg + " needs a value");
      // The next word is taken whatever it looks like, which lets "--dx -5" work.
      value = words[++i];
    }
    option->set(value, inv);
  }
}

// Called as soon as a step's own words are read, while it is still the last step.
void CheckLevelGiven(const Step& step) {
  if (Takes(step.op, kArgLevel) && step.level < 0)
    throw UsageError(std::string(InfoOf(step.op).name) +
                     " needs --level 0 .. 5");
}

// Both work on the input frame as read, so only the first step takes them.
void CheckMaskAndAutoShift(const Step& s, bool first) {
  const std::string name = InfoOf(s.op).name;
  // Mask frame 0 is valid, so "given" means 0 or more here, but above 0 for auto_shift.
  if ((s.mask_frame >= 0 || s.auto_shift > 0) && !first)
    throw UsageError(name +
                     ": --mask-frame and --auto-shift belong to the "
                     "first step of a chain");
  if (s.mask_frame >= 0 && !s.with.empty())
    throw UsageError(name +
                     ": --mask-frame takes the second frame from the "
                     "input; leave out --with");
  if (s.log && s.mask_frame < 0)
    throw UsageError(name + ": --log goes with --mask-frame");
  // Tests the values, not whether the options were typed, so --dx 0 beside --auto-shift is
  // accepted.
  if (s.auto_shift > 0 && (s.dx != 0 || s.dy != 0))
    throw UsageError(name +
                     ": --auto-shift finds the shift; leave out --dx "
                     "and --dy");
}

// Also completes the steps: "sub A B -o OUT" leaves with = B in its step and raises wanted to 2.
// With --with or --mask-frame, wanted stays 1 and a second input file is an error.
void CheckSteps(Invocation* inv) {
  // The first sub or avg without --with takes the second file named.
  size_t wanted = 1;
  for (Step& s : inv->steps) {
    CheckMaskAndAutoShift(s, &s == &inv->steps.front());
    if (!Takes(s.op, kArgSecondFrame) || !s.with.empty() || s.mask_frame >= 0)
      continue;
    // Once wanted is 2 the second file is spoken for, so a later step that needs a frame must
    // bring its own --with.
    if (wanted == 2 || inv->inputs.size() < 2)
      throw UsageError(std::string(InfoOf(s.op).name) +
                       " needs a second frame: A B, or --with FILE");
    s.with = inv->inputs[1];
    wanted = 2;
  }
  if (inv->inputs.size() != wanted)
    throw UsageError(inv->inputs.empty()
                         ? "no input file"
                         : "expected " + std::to_string(wanted) +
                               " input file(s), got " +
                               std::to_string(inv->inputs.size()));
  if (inv->output.empty()) throw UsageError("no output file (-o FILE)");
}

// Runs once, after all words are read. For preview it also rewrites the Invocation, so it is more
// than a test.
void CheckCommand(Invocation* inv) {
  switch (inv->command) {
    case Command::kSteps:
      CheckSteps(inv);
      break;
    case Command::kInfo:
      if (inv->inputs.empty()) throw UsageError("info: no input file");
      if (!inv->output.empty() || !inv->preview.empty())
        throw UsageError("info writes no file; it prints");
      break;
    case Command::kPreview:
      if (inv->inputs.size() != 1)
        throw UsageError("preview takes one input file");
      // Equal means that both names or neither were given; exactly one is needed.
      if (inv->output.empty() == inv->preview.empty())
        throw UsageError("preview: name the picture with -o FILE.png");
      // Moves the name given with -o, so that the picture's path is in preview and output is empty
      // either way.
      if (inv->preview.empty()) inv->preview = inv->output;
      inv->output.clear();
      break;
    case Command::kDemo:
      if (!inv->inputs.empty()) throw UsageError("demo takes no input file");
      break;
    case Command::kHelp:
    case Command::kVersion:
      break;
  }
}

// "  left    help": help starts at column at, or two spaces after left.
std::string UsageLine(const std::string& left, const char* help, size_t at) {
  std::string line = "  " + left;
  // The test before the subtraction keeps it from wrapping below zero. With at = 26, "--pad" makes
  // a line of 7 characters and gets 19 spaces; a line of 25 gets 2.
  line.append(line.size() + 2 <= at ? at - line.size() : 2, ' ');
  return line + help + "\n";
}

// The takes bits are tested one by one, so an operation with only a level reads "NAME --level N IN
// -o OUT".
std::string Synopsis(const OpInfo& op) {
  std::string text = op.name;
  if (op.takes & kArgShift) text += " [--dx N --dy N]";
  if (op.takes & kArgLevel) text += " --level N";
  text += op.takes & kArgSecondFrame ? " A B" : " IN";
  return text + " -o OUT";
}

}  // namespace

Invocation ParseCommandLine(int argc, char** argv) {
  Invocation inv;
  // With no arguments the default Invocation is returned without any check.
  if (argc < 2) return inv;
  inv.command = CommandFromName(argv[1]);
  const std::vector<Words> parts = SplitAtPlus(argc, argv);
  for (size_t i = 0; i < parts.size(); ++i) {
    const Words& words = parts[i];
    if (inv.command != Command::kSteps) {
      // Reached at the second part, so "info A + rotate" reads A first and then fails.
      if (i > 0) throw UsageError("'+' chains operations, not other commands");
      ReadWords(words, &inv);
      continue;
    }
    // Catches both an empty part, as in "rotate +", and a name that is no operation, as in "rotate
    // + info".
    const OpInfo* op = words.empty() ? nullptr : FindOp(words[0]);
    if (op == nullptr) throw UsageError("'+' must be followed by an operation");
    Step step;
    step.op = op->op;
    // Must come before ReadWords; otherwise this step's options would land in the step before it,
    // or in none.
    inv.steps.push_back(step);
    ReadWords(words, &inv);
    CheckLevelGiven(inv.steps.back());
  }
  CheckCommand(&inv);
  return inv;
}

std::string Usage() {
  constexpr size_t kCommandHelpAt = 34, kOptionHelpAt = 26, kFileHelpAt = 16;
  std::string text =
      "usage: veldarin COMMAND [OPTIONS] FILE...\n"
      "\n"
      "operations (chain several with '+': rotate + smooth --level 2 IN -o "
      "OUT)\n";
  // Gathered while the operations are listed, so the sentence after the list names those that take
  // a second frame, joined by " or ".
  std::string second_frame;
  for (const OpInfo& op : kOps) {
    text += UsageLine(Synopsis(op), op.help, kCommandHelpAt);
    if (op.takes & kArgSecondFrame)
      second_frame +=
          (second_frame.empty() ? "" : " or ") + std::string(op.name);
  }
  text += "  (in a chain, --with FILE gives " + second_frame +
          " its second frame)\n"
          "other commands\n";
  for (const CommandInfo& c : kCommands)
    if (c.synopsis != nullptr)
      text += UsageLine(std::string(c.name) + " " + c.synopsis, c.help,
                        kCommandHelpAt);
  text += "options\n";
  // Options without help are skipped here; UsageLine would append the null pointer to a string.
  for (const Option& o : kOptions)
    if (o.help != nullptr)
      text += UsageLine(o.value ? std::string(o.name) + " " + o.value : o.name,
                        o.help, kOptionHelpAt);
  // Only what this build reads: the Windows tool has no PNG and no DICOM.
  text += "files, by extension\n";
  for (const FileFormat* f : AllFormats()) {
    if (!f->built()) continue;
    // The first extension must exist; the second may be null and is joined with a slash when
    // present.
    std::string names = f->extensions[0];
    if (f->extensions[1] != nullptr)
      names += std::string("/") + f->extensions[1];
    text += UsageLine(names, f->usage, kFileHelpAt);
  }
  return text;
}

}  // namespace vtool
