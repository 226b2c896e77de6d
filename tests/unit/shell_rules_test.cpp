// Platform-free rules of the shell: where the window opens and which arguments count.
#include <gtest/gtest.h>

#include "explorer/shell/command_line.h"
#include "explorer/shell/placement.h"
#include "tests/support/temp_folder.h"

// The window is 1240 x 740 times the scale, centred on the host or, without one, on the work area.
// It is then shrunk and shifted as needed to lie inside the work area.
TEST(Placement, CentredAndKeptInsideTheWorkArea) {
  struct Case {
    const char* what;
    std::optional<PixelRect> host;
    PixelRect workArea;
    float scale;
    PixelRect expected;
  };
  // Without a host on 1920 x 1040, left is (1920 - 1240) / 2 = 340 and top is (1040 - 740) / 2 =
  // 150. The host near the right edge has its centre at x 1900, which would put the window at
  // 1280..2520, so it moves left to 680..1920. On the left monitor (-1919 + 0 - 1240) / 2 is
  // -1579.5 and becomes -1579; rounding down would give -1580.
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

// The first argument is taken as the program's name and skipped. The word after --session is its
// folder whatever it says, even another --session, and is not examined again. A last --session
// with nothing after it is ignored, as are other spellings.
TEST(CommandLine, SessionArguments) {
  using Args = std::vector<std::filesystem::path>;
  struct Case {
    Args args;
    Args folders;
  };
  const Case cases[] = {
      {{"velvra"}, {}},
      {{"velvra", "--session"}, {}},
      {{"velvra", "--session", "/s/1"}, {"/s/1"}},
      {{"velvra", "--verbose", "--session", "/s/1", "extra"}, {"/s/1"}},
      {{"velvra", "--Session", "/s/1"}, {}},
      {{"velvra", "--session=/s/1"}, {}},
      {{"velvra", "--session", "--session"}, {"--session"}},
      {{"velvra", "--session", "/a", "--session", "/b"}, {"/a", "/b"}},
      {{"velvra", "--session", "/a", "--session"}, {"/a"}},
      {{"--session", "/not/examined"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sessionFolderArguments(c.args), c.folders) << c.args.size() << " arguments";
  }
}

// Each --session is read as it comes: an unusable folder ends the reading there, wherever it stands.
TEST(CommandLine, EverySessionFolderIsReadInTurn) {
  testing_support::TempFolder dir;
  // Both good folders differ in layer, and only the first names a current texture, so anything
  // carried over from it would show.
  const std::filesystem::path good1 = dir / "one", good2 = dir / "two", bad = dir / "bad";
  for (const auto& folder : {good1, good2, bad}) std::filesystem::create_directories(folder);
  testing_support::writeBytes(good1 / "request.json", R"({"layer":1,"current":"oak_01"})");
  testing_support::writeBytes(good2 / "request.json", R"({"layer":2})");
  testing_support::writeBytes(bad / "request.json", R"({"layer":"2"})");
  struct Case {
    const char* what;
    std::vector<std::filesystem::path> folders;
    bool ok;
    std::int32_t layer;  // of the request afterwards: 0 when none was read, -1 not looked at
  };
  const Case cases[] = {
      {"first unusable, second good", {bad, good1}, false, 0},
      {"first good, second unusable", {good1, bad}, false, -1},
      {"both good: the second holds", {good1, good2}, true, 2},
      {"a folder without request.json", {good1, dir / "missing"}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reader skips the first argument, so a program name has to stand there.
    std::vector<std::filesystem::path> args{"velvra"};
    for (const auto& folder : c.folders) {
      args.push_back("--session");
      args.push_back(folder);
    }
    // Starts with layer 0, which is how the first case shows that the good folder after the
    // unusable one was not read.
    SessionRequest request;
    EXPECT_EQ(readSessionArguments(args, request), c.ok);
    if (c.layer >= 0) {
      EXPECT_EQ(request.layer, c.layer);
    }
    if (c.ok) {
      // The last folder replaces the whole request, not just the members its JSON names.
      EXPECT_EQ(request.sessionFolder, good2);
      EXPECT_EQ(request.currentId, "") << "nothing of the first request is left";
    }
  }
  SessionRequest none;
  // No --session at all is a success, and the empty sessionFolder tells the caller that there is
  // no session.
  EXPECT_TRUE(readSessionArguments({"velvra", "--verbose"}, none));
  EXPECT_TRUE(none.sessionFolder.empty());
}

// --version counts anywhere after the program name unless it is the word that --session takes as
// its folder. This must agree with how sessionFolderArguments pairs the words.
TEST(CommandLine, VersionArgument) {
  using Args = std::vector<std::filesystem::path>;
  const std::pair<Args, bool> cases[] = {
      {{"velvra", "--version"}, true},
      {{"velvra", "--session", "/s/1", "--version"}, true},
      {{"velvra", "--session", "--version"}, false},  // the folder of --session
      {{"velvra", "--Version"}, false},
      {{"--version"}, false},
      {{"velvra"}, false},
  };
  for (const auto& [args, wanted] : cases) {
    EXPECT_EQ(versionArgument(args), wanted) << args.size() << " arguments";
  }
}

// A session that ends without a choice must not leave an earlier run's result.json for the effect.
TEST(CommandLine, AnEarlierResultIsRemovedFromTheSessionThatHolds) {
  using testing_support::writeBytes;
  testing_support::TempFolder dir;
  const std::filesystem::path good = dir / "good", bad = dir / "bad", stuck = dir / "stuck";
  for (const auto& folder : {good, bad, stuck}) std::filesystem::create_directories(folder);
  writeBytes(good / "request.json", "{}");
  writeBytes(good / "result.json", R"({"blend":2,"fit":0,"id":"old_01","quality":0})");
  writeBytes(bad / "request.json", "[]");
  writeBytes(bad / "result.json", "{}");
  // This request is valid, so the result.json that cannot be removed is the sole cause of failure.
  writeBytes(stuck / "request.json", "{}");
  // A result.json that cannot be removed: a folder with something in it.
  std::filesystem::create_directories(stuck / "result.json" / "inside");

  SessionRequest request;
  std::string failure;
  // A usable session loses its old result.json during this call, and failure stays empty.
  EXPECT_TRUE(readSessionArguments({"velvra", "--session", good}, request, FrameRead::now, &failure));
  EXPECT_FALSE(std::filesystem::exists(good / "result.json"));
  EXPECT_TRUE(std::filesystem::exists(good / "request.json"));
  EXPECT_EQ(failure, "");

  EXPECT_FALSE(readSessionArguments({"velvra", "--session", bad}, request, FrameRead::now, &failure));
  // The request is judged before anything is removed, so a folder that is refused keeps its files.
  EXPECT_TRUE(std::filesystem::exists(bad / "result.json")) << "an unusable session is not touched";
  const std::string badName = testing_support::utf8(bad.u8string());
  EXPECT_EQ(failure, "velvra: unusable session folder \"" + badName + "\": request.json is not a JSON object");

  // A good request is not enough: when the old result cannot be removed the session is refused,
  // since it could later pass for this run's choice.
  EXPECT_FALSE(readSessionArguments({"velvra", "--session", stuck}, request, FrameRead::now, &failure));
  EXPECT_EQ(failure, "velvra: unusable session folder \"" + testing_support::utf8(stuck.u8string()) +
                         "\": an earlier result.json cannot be removed");
}
