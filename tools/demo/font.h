// SPDX-License-Identifier: BSD-3-Clause
// Captions for demo pictures: a 5 x 7 pixel font of capitals, digits and a
// little punctuation, scaled by whole pixels.
#pragma once

#include <functional>
#include <string>

namespace vtool {

// Width in pixels of text drawn at scale (glyphs 5 wide, 1 apart).
int TextWidth(const std::string& text, int scale);

// Calls put(x, y) for every lit pixel of text with its top left at (x, y).
// Lower case draws as upper case; characters the font lacks as spaces.
void DrawText(const std::string& text, int x, int y, int scale,
              const std::function<void(int, int)>& put);

}  // namespace vtool
