// SPDX-License-Identifier: BSD-3-Clause
#include "demo/demo.h"

#include <stdio.h>

#include <filesystem>
#include <vector>

#include "base/tool_error.h"
#include "demo/demo_frame.h"
#include "demo/font.h"
#include "files/output_file.h"
#include "formats/format.h"
#include "formats/png.h"
#include "formats/preview.h"
#include "run/ops.h"

namespace vtool {

namespace {

// Names the written file, the second frame in the steps and the input in the printed commands.
// Html spells the name out in its link, so change both together.
constexpr char kSourceRaw[] = "source.raw";

// The pointers refer to string literals and own nothing. A tile without steps stands for the
// source frame itself.
struct Tile {
  const char* name;     // file stem
  const char* title;    // caption on the contact sheet
  const char* purpose;  // one line for index.html
  std::vector<Step> steps;
};

// The defaults suit operations without parameters; DemoTiles leaves level at -1 for those that
// take none.
Step Make(Op op, int dx = 0, int dy = 0, int level = -1,
          const char* with = "") {
  Step s;
  s.op = op;
  s.dx = dx;
  s.dy = dy;
  s.level = level;
  s.with = with;
  return s;
}

// The order here is the order on the contact sheet and in index.html. Each name must be unique,
// since RunDemo builds the file names from it.
std::vector<Tile> DemoTiles() {
  return {
      {"source",
       "SOURCE",
       "The built-in frame: title, gradient, edges, "
       "texture, and a blank band (magenta).",
       {}},
      {"move",
       "MOVE 48,-32",
       "Shifted 48 columns right and 32 rows up; the "
       "uncovered part is blank.",
       {Make(Op::kMove, 48, -32)}},
      {"rotate", "ROTATE", "A quarter turn clockwise.", {Make(Op::kRotate)}},
      {"mirror", "MIRROR", "Left to right.", {Make(Op::kMirror)}},
      {"sub",
       "SUB 3,2",
       "The frame minus itself shifted 3 right, 2 down: "
       "edges stand out, flat parts are 0.",
       {Make(Op::kSub, 3, 2, -1, kSourceRaw)}},
      {"avg",
       "AVG -24,16",
       "The mean of the frame and itself shifted 24 "
       "left, 16 down: a double exposure.",
       {Make(Op::kAvg, -24, 16, -1, kSourceRaw)}},
      {"smooth-2",
       "SMOOTH 2",
       "5 x 5 smoothing at level 2.",
       {Make(Op::kSmooth, 0, 0, 2)}},
      {"smooth-5",
       "SMOOTH 5",
       "5 x 5 smoothing at level 5, the strongest.",
       {Make(Op::kSmooth, 0, 0, 5)}},
      {"sharpen-2",
       "SHARPEN 2",
       "5 x 5 sharpening at level 2.",
       {Make(Op::kSharpen, 0, 0, 2)}},
      {"sharpen-5",
       "SHARPEN 5",
       "5 x 5 sharpening at level 5, clamped to "
       "-4096 .. 4095.",
       {Make(Op::kSharpen, 0, 0, 5)}},
      {"sharpened-less-source",
       "SHARPEN 5 - SOURCE",
       "A chain: sharpen, then subtract the source: what sharpening added.",
       {Make(Op::kSharpen, 0, 0, 5), Make(Op::kSub, 0, 0, -1, kSourceRaw)}},
      {"transpose-move",
       "ROTATE+MIRROR+MOVE",
       "A chain: rotate then mirror (a transpose), then shift 64 left.",
       {Make(Op::kRotate), Make(Op::kMirror), Make(Op::kMove, -64, 0)}},
  };
}

// Gives the command that would repeat the tile from source.raw, with the steps joined by " + " as
// ParseCommandLine expects them. The source tile has no operation to show, so it gets an info
// command.
std::string CommandLine(const Tile& t, const std::string& output) {
  if (t.steps.empty()) return "veldarin info " + std::string(kSourceRaw);
  std::string text = "veldarin";
  for (size_t i = 0; i < t.steps.size(); ++i) {
    text += (i == 0 ? " " : " + ") + Describe(t.steps[i]);
    if (!t.steps[i].with.empty()) text += " --with " + t.steps[i].with;
  }
  return text + " " + kSourceRaw + " -o " + output;
}

// Tiles at half size (2 x 2 means) in a grid, each captioned below.
RgbPicture ContactSheet(const std::vector<Tile>& tiles,
                        const std::vector<RgbPicture>& previews) {
  constexpr int kColumns = 4, kHalf = IMG_SIDE / 2, kGap = 8, kCaption = 22;
  // Rounds up so that a partly filled last row gets its space: 12 tiles make 3 rows, 13 would make
  // 4. With a 512-pixel side and 3 rows the sheet is 8 + 4 * 264 = 1064 wide and 8 + 3 * 286 = 866
  // high.
  const int rows = static_cast<int>((tiles.size() + kColumns - 1) / kColumns);
  RgbPicture sheet;
  sheet.width = kGap + kColumns * (kHalf + kGap);
  sheet.height = kGap + rows * (kHalf + kCaption + kGap);
  sheet.rgb.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 40);
  for (size_t t = 0; t < tiles.size(); ++t) {
    // Tiles fill the rows from left to right: tile 5 is column 1 of row 1, so x0 is 8 + 264 = 272
    // and y0 is 8 + 286 = 294.
    const int x0 = kGap + static_cast<int>(t % kColumns) * (kHalf + kGap);
    const int y0 =
        kGap + static_cast<int>(t / kColumns) * (kHalf + kCaption + kGap);
    // Pairs tile and preview by index, so both vectors need the same order and length, and each
    // preview must be IMG_SIDE pixels wide and high.
    const std::vector<uint8_t>& src = previews[t].rgb;
    for (int y = 0; y < kHalf; ++y) {
      for (int x = 0; x < kHalf; ++x) {
        uint8_t* out = &sheet.rgb[((y0 + y) * sheet.width + x0 + x) * 3];
        for (int ch = 0; ch < 3; ++ch) {
          int sum = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
              sum += src[((2 * y + dy) * IMG_SIDE + 2 * x + dx) * 3 + ch];
          // Adding 2 rounds to nearest with halves up: a sum of 6 gives 2. Four values of 255 give
          // 1022 / 4 = 255, so the result fits a byte.
          out[ch] = static_cast<uint8_t>((sum + 2) / 4);
        }
      }
    }
    // Centres the caption under its tile. At scale 2 the 7-pixel glyphs are 14 high and start 5
    // below the picture, which stays within the 22 rows of kCaption. The callback writes straight
    // into the sheet, so a title has to fit its width.
    const int text_x = x0 + (kHalf - TextWidth(tiles[t].title, 2)) / 2;
    DrawText(tiles[t].title, text_x, y0 + kHalf + 5, 2, [&](int x, int y) {
      uint8_t* px = &sheet.rgb[(y * sheet.width + x) * 3];
      px[0] = px[1] = px[2] = 235;
    });
  }
  return sheet;
}

// Titles, purposes and commands go into the markup as they are, without escaping, so the texts in
// DemoTiles must not contain '<', '&' or double quotes.
std::string Html(const std::vector<Tile>& tiles) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>VELDARIN demo</title>\n<style>\n"
      "body{font-family:sans-serif;background:#222;color:#ddd;margin:2em}\n"
      "main{display:grid;grid-template-columns:repeat(auto-fill,minmax(520px,"
      "1fr));gap:1.5em}\n"
      "figure{margin:0}img{width:512px;height:512px;image-rendering:pixelated}"
      "\ncode{color:#9cf}a{color:#9cf}\n</style>\n</head>\n<body>\n"
      "<h1>VELDARIN demo</h1>\n<p>Every operation on the built-in 512 x 512 "
      "frame. Previews show pixels -4096 .. 4095 as black .. white and blank "
      "pixels (-2000) in magenta. Each result is also a lossless 16-bit PNG "
      "(sample = pixel + 32768); the source is <a href=\"source.raw\">"
      "source.raw</a>. <a href=\"contact-sheet.png\">Contact sheet</a>.</p>\n"
      "<main>\n";
  for (const Tile& t : tiles) {
    // These names must match the ones RunDemo writes: NAME.png for the 16-bit result and
    // NAME-preview.png for the picture shown.
    const std::string png = std::string(t.name) + ".png";
    html += "<figure>\n<img src=\"" + std::string(t.name) +
            "-preview.png\" alt=\"" + t.title + "\">\n<figcaption><b>" +
            t.title + "</b>: " + t.purpose + "<br>\n<code>" +
            CommandLine(t, png) + "</code> (<a href=\"" + png +
            "\">16-bit result</a>)</figcaption>\n</figure>\n";
  }
  return html + "</main>\n</body>\n</html>\n";
}

// Commit comes last, so an exception from the write skips it. WritePicture keeps the same order.
void WriteText(const std::string& path, const std::string& text) {
  OutputFile out(path);
  out.WriteAt(0, text.data(), text.size());
  out.Commit();
}

void WritePicture(const std::string& path, const RgbPicture& picture) {
  OutputFile out(path);
  EncodePngRgb(out, picture);
  out.Commit();
}

}  // namespace

void RunDemo(const std::string& dir) {
  // Asked before the folder is made, so a build without PNG output leaves nothing behind.
  if (!CanWrite(kPngFormat))
    throw ToolError(
        "demo: its pictures are PNG, which this build cannot write");
  std::error_code error;
  // With an error code this call does not throw, which lets the failure be reported as a FileError
  // naming the folder. A folder that already exists is no error.
  std::filesystem::create_directories(dir, error);
  if (error) throw FileError(dir, "cannot make the folder: " + error.message());
  const std::string base = dir + "/";

  const Frame source = MakeDemoFrame();
  WriteFrame(base + kSourceRaw, source.data());

  const std::vector<Tile> tiles = DemoTiles();
  std::vector<RgbPicture> previews;
  // Both buffers are allocated once and used again for every tile, so a result must be written and
  // rendered before the next tile starts.
  Frame result(IMG_PIXELS), scratch(IMG_PIXELS);
  for (const Tile& t : tiles) {
    // Holds one entry per step, null where the step has no second frame. Any name in with gets the
    // source frame from memory; the file is not read back, so a tile can use no other frame.
    std::vector<const int16_t*> second;
    for (const Step& s : t.steps)
      second.push_back(s.with.empty() ? nullptr : source.data());
    // The source tile passes no steps but its result is written like the others, so this relies on
    // ApplySteps filling result even then.
    ApplySteps(t.steps, second, source.data(), result.data(), scratch.data());
    WriteFrame(base + t.name + ".png", result.data());
    previews.push_back(RenderPreview(result.data(), Window{}));
    const std::string preview = base + t.name + "-preview.png";
    WritePicture(preview, previews.back());
  }
  const std::string sheet = base + "contact-sheet.png";
  // The sheet needs the previews of all tiles, so it waits for the loop to end. The index comes
  // last, after the files it links to.
  WritePicture(sheet, ContactSheet(tiles, previews));
  WriteText(base + "index.html", Html(tiles));

  // Makes the printed paths independent of the current folder. Normalising a path that ends in "."
  // leaves a trailing separator, which is removed next so that the lines below do not show two.
  std::string where =
      std::filesystem::absolute(dir).lexically_normal().string();
  // The size test keeps a bare root "/" from becoming empty.
  if (where.size() > 1 && (where.back() == '/' || where.back() == '\\'))
    where.pop_back();
  printf("demo: %zu results of the built-in frame in %s\n", tiles.size(),
         where.c_str());
  printf("  contact sheet: %s/contact-sheet.png\n", where.c_str());
  printf("  index:         %s/index.html\n", where.c_str());
}

}  // namespace vtool
