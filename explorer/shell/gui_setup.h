// The look shared by both shells: the GUI library's context settings, style sizes, colours and
// fonts. The platform shells call these between creating the context and starting their back ends.
#pragma once

#include <filesystem>

struct ImFont;

// Frame clear colour, RGBA.
inline constexpr float clearColour[4] = {0.114f, 0.114f, 0.125f, 1.0f};

// No settings file; dark preset, the style table scaled by the display scale, base font size 15,
// the colour table.
void applyGuiStyle(float displayScale);

// Adds the regular font (the library's built-in one when the file is absent) and the heading
// font when its file exists, both without a fixed size. Returns the heading font, or the regular
// one when there is no heading file. The existence test comes first: the library treats a
// missing font file as a programming error.
ImFont* loadGuiFonts(const std::filesystem::path& regularFile, const std::filesystem::path& headingFile);
