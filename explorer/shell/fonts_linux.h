// The interface's two faces on Linux, chosen through fontconfig the way the desktop chooses them.
#pragma once

#include <filesystem>

struct GuiFontFiles {
  std::filesystem::path regular;  // empty: the GUI library's built-in font is used
  std::filesystem::path heading;  // empty: headings use the regular font
};

// The desktop's regular sans face, and a semibold (or bold) face of the same family. A face the
// GUI library cannot load from a file (bitmap fonts, faces inside a collection) is not offered.
GuiFontFiles findGuiFontFiles();
