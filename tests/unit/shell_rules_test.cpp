// Platform-free rules of the shell: where the window opens and which arguments count.
#include <gtest/gtest.h>

#include "explorer/shell/command_line.h"
#include "explorer/shell/placement.h"

TEST(Placement, CentredAndKeptInsideTheWorkArea) {
  struct Case {
    const char* what;
    std::optional<PixelRect> host;
    PixelRect workArea;
    float scale;
    PixelRect expected;
  };
  const Case cases[] = {
      {"no host: centred on the work area", std::nullopt, {0, 0, 1920, 1040}, 1.0f, {340, 150, 1580, 890}},
      {"150 %: 1860 x 1110 centred on the host", PixelRect{200, 100, 2400, 1300}, {0, 0, 2560, 1400}, 1.5f,
       {370, 145, 2230, 1255}},
      {"1366 x 728 work area at 100 %", std::nullopt, {0, 0, 1366, 728}, 1.0f, {63, 0, 1303, 728}},
      {"host near the right edge", PixelRect{1500, 200, 2300, 800}, {0, 0, 1920, 1040}, 1.0f, {680, 130, 1920, 870}},
      {"host above and left of the work area", PixelRect{-900, -700, -100, -100}, {0, 0, 1920, 1040}, 1.0f,
       {0, 0, 1240, 740}},
      {"monitor left of the primary, odd sum truncates toward zero", std::nullopt, {-1919, 0, 0, 1080}, 1.0f,
       {-1579, 170, -339, 910}},
      {"125 %", std::nullopt, {0, 0, 2560, 1400}, 1.25f, {505, 237, 2055, 1162}},
      {"work area smaller than the window", std::nullopt, {100, 50, 900, 650}, 1.0f, {100, 50, 900, 650}},
  };
  for (const Case& c : cases) {
    const PixelRect r = placeWindow(c.host, c.workArea, c.scale);
    EXPECT_EQ(r, c.expected) << c.what << ": got " << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom;
  }
}

TEST(CommandLine, SessionArgument) {
  using Args = std::vector<std::filesystem::path>;
  struct Case {
    Args args;
    std::optional<std::filesystem::path> folder;
  };
  const Case cases[] = {
      {{"velvra"}, std::nullopt},
      {{"velvra", "--session"}, std::nullopt},
      {{"velvra", "--session", "/s/1"}, std::filesystem::path("/s/1")},
      {{"velvra", "--verbose", "--session", "/s/1", "extra"}, std::filesystem::path("/s/1")},
      {{"velvra", "--Session", "/s/1"}, std::nullopt},
      {{"velvra", "--session=/s/1"}, std::nullopt},
      {{"velvra", "--session", "--session"}, std::filesystem::path("--session")},
      {{"velvra", "--session", "/a", "--session", "/b"}, std::filesystem::path("/b")},
      {{"velvra", "--session", "/a", "--session"}, std::filesystem::path("/a")},
      {{"--session", "/not/examined"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sessionFolderArgument(c.args), c.folder) << c.args.size() << " arguments";
  }
}
