// velvra-session as its users run it: check over finished session folders and stores, judged by
// the exit code and the verdict line the effect's developers read; run's session folder read back
// with the program's own reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "explorer/session/session_request.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"
#include "tests/support/hostile_files.h"
#include "tests/support/hostile_json.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_process.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

namespace fs = std::filesystem;
using testing_support::nestedArrays;
using testing_support::Outcome;
using testing_support::readBytes;
using testing_support::TempFolder;
using testing_support::utf8;
using testing_support::writeBytes;

// Trailing newlines are dropped before the search, so text ending in a newline still yields its
// last written line: "a\nb\n" gives "b". Empty text, or newlines alone, gives an empty string.
std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  // With no newline left the whole text is the line, so the cut starts at 0; otherwise it starts
  // one past the newline.
  return trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1);
}

// Paths are spelled as UTF-8 here because the expected verdicts are compared byte for byte with
// the tool's output, whatever the platform's own path encoding is.
std::string shown(const fs::path& path) { return utf8(path.u8string()); }

// GoogleTest builds a new fixture for each test, so every test has its own temporary folder and
// its own run counter. The data and cache paths are only names at first: a test that needs a store
// creates the folder itself.
class SessionTool : public testing::Test {
 protected:
  // Files of their own for every run: under Wine the last run's handles may outlive its process
  // for a moment, and a file still open there cannot be made afresh.
  Outcome run(std::vector<fs::path> args) {
    // Incremented before use, so the first run writes stdout1 and stderr1, the second stdout2 and
    // stderr2.
    const std::string n = std::to_string(++runs);
    return testing_support::runTool(testing_support::toolPath("velvra-session"), args, temp / ("stdout" + n),
                                    temp / ("stderr" + n));
  }

  int runs = 0;

  // Must stay declared before the paths below: members are initialised in declaration order, and
  // both data and cache are built from it.
  TempFolder temp;
  fs::path data = temp / "datos del usuario";
  fs::path cache = data / "cache";
};

// Three outcomes are told apart: exit 0 for a choice that can be applied, 1 for a result.json that
// gives no choice, and 3 for a good choice whose store file cannot be used. The store holds
// wood_01 at both sizes, while bent_01 and stub_01 exist at 1080 only, which is why bent_01 with
// quality 1 is reported as missing and not as damaged.
TEST_F(SessionTool, CheckJudgesTheResultAndTheStoreFileAsTheEffectWould) {
  fs::create_directories(cache);
  const std::string payload = "texture payload of wood_01, any bytes \x01\x02";
  writeBytes(cache / "wood_01_1080.vlx", vlv::buildStoreFile(payload));
  writeBytes(cache / "wood_01_2160.vlx", vlv::buildStoreFile(payload + " at 4K"));
  std::string damaged = vlv::buildStoreFile(payload);
  // Flips one bit of the payload's last byte, 0x02 becoming 0x03. Header and length stay as they
  // were, so only the hash comparison can notice, and the verdict still quotes the hash of the
  // intact payload.
  damaged.back() ^= 1;
  writeBytes(cache / "bent_01_1080.vlx", damaged);
  writeBytes(cache / "stub_01_1080.vlx", vlv::buildStoreFile(payload).substr(0, 30));

  struct Case {
    const char* what;
    const char* result;  // nullptr: no result.json
    int exitCode;
    // A std::string and not a literal, since the store verdicts are put together from this run's
    // cache path and a computed hash.
    std::string verdict;
  };
  const Case cases[] = {
      {"apply at 1080", R"({"blend":3,"fit":0,"id":"wood_01","opacity":80.0,"quality":0})", 0,
       "apply wood_01 at 1080 with blend Overlay, fit Fill, opacity 80 %"},
      {"4K, opacity left alone, a member of a later version", R"({"blend":2,"fit":2,"id":"wood_01","quality":1,"x":[]})",
       0, "apply wood_01 at 4K with blend Screen, fit Stretch, the effect's own opacity"},
      {"no result", nullptr, 1, "no choice: the session ended without result.json"},
      {"cut short", R"({"blend":3,"fit":0,"id":"wood)", 1, "no choice: result.json is not valid JSON"},
      {"not an object", R"(["wood_01"])", 1, "no choice: result.json is not a JSON object"},
      {"quality 2", R"({"blend":3,"fit":0,"id":"wood_01","quality":2})", 1,
       "no choice: result.json's \"quality\" is not a whole number from 0 to 1"},
      {"blend as text", R"({"blend":"3","fit":0,"id":"wood_01","quality":0})", 1,
       "no choice: result.json's \"blend\" is not a whole number from 0 to 12"},
      {"no fit", R"({"blend":3,"id":"wood_01","quality":0})", 1,
       "no choice: result.json's \"fit\" is not a whole number from 0 to 2"},
      {"id that would leave the store", R"({"blend":3,"fit":0,"id":"../wood_01","quality":0})", 1,
       "no choice: result.json's \"id\" is not a valid texture id"},
      {"store file missing", R"({"blend":3,"fit":0,"id":"stone_02","quality":0})", 3,
       "store file " + shown(cache / "stone_02_1080.vlx") + " is missing"},
      {"4K store file missing", R"({"blend":3,"fit":0,"id":"bent_01","quality":1})", 3,
       "store file " + shown(cache / "bent_01_2160.vlx") + " is missing"},
      {"store file damaged after its header", R"({"blend":3,"fit":0,"id":"bent_01","quality":0})", 3,
       "store file " + shown(cache / "bent_01_1080.vlx") + " is damaged: its payload's SHA-256 is not the header's " +
           vlv::sha256Hex(payload)},
      {"store file shorter than its header", R"({"blend":3,"fit":0,"id":"stub_01","quality":0})", 3,
       "store file " + shown(cache / "stub_01_1080.vlx") + " is not a store file (too short, or no \"VLX1\")"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so the case without a result cannot find the result.json of the
    // case before it.
    const fs::path session = temp / ("sesión " + std::to_string(++n));
    fs::create_directories(session);
    if (c.result) writeBytes(session / "result.json", c.result);
    const Outcome outcome = run({"check", session, "--data", data});
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.outputText << outcome.errorText;
    EXPECT_EQ(lastLine(outcome.outputText), c.verdict);
    // Refusals are verdicts too: they go to standard output, and standard error stays empty even
    // when the exit code is 1 or 3.
    EXPECT_EQ(outcome.errorText, "");
    if (c.result) {
      // The file's content must be echoed unchanged ahead of the verdict, including content that
      // is not valid JSON.
      EXPECT_NE(outcome.outputText.find(std::string("result.json: ") + c.result + "\n"), std::string::npos)
          << "the bytes as found: " << outcome.outputText;
    }
  }
}

// Neither result.json nor the store file may hold the check: an entry that is no file is
// unreadable, a store file larger than any download is broken, and neither is read whole.
TEST_F(SessionTool, CheckOfEntriesThatAreNoFileOrTooLarge) {
  fs::create_directories(cache);
  const fs::path session = temp / "session";
  fs::create_directories(session);
  for (const testing_support::Hostile kind : testing_support::hostileKinds) {
    SCOPED_TRACE(testing_support::hostileName(kind));
    // Lives for the whole pass, so the store entry is hostile in both checks below; the one at
    // result.json belongs to the inner block and is gone before a real file is written at that
    // path.
    const testing_support::HostileEntry store(kind, cache / "wood_01_1080.vlx");
    // Under Wine, Windows' runtime sees no entry at all where a FIFO or a device link is.
#if defined(_WIN32)
    const bool unseen = kind != testing_support::Hostile::folder;
#else
    const bool unseen = false;
#endif
    {
      const testing_support::HostileEntry result(kind, session / "result.json");
      if (!result.made() || !store.made()) {
        // Skipping returns from the whole test body, so the kinds still to come and the oversized
        // file at the end are not tried either.
        GTEST_SKIP() << "this machine cannot make a " << testing_support::hostileName(kind);
      }
      const Outcome outcome = run({"check", session, "--data", data});
      // The store entry is just as unusable here, yet the exit code is 1 and not 3: result.json is
      // judged first.
      EXPECT_EQ(outcome.exitCode, 1) << outcome.outputText << outcome.errorText;
      EXPECT_EQ(lastLine(outcome.outputText), unseen ? "no choice: the session ended without result.json"
                                                     : "no choice: result.json cannot be read");
    }
    // With a valid choice in place the check gets as far as the store file, and the same kind of
    // entry now ends in exit 3.
    writeBytes(session / "result.json", R"({"blend":3,"fit":0,"id":"wood_01","quality":0})");
    const Outcome outcome = run({"check", session, "--data", data});
    EXPECT_EQ(outcome.exitCode, 3) << outcome.outputText << outcome.errorText;
    EXPECT_EQ(lastLine(outcome.outputText),
              "store file " + shown(cache / "wood_01_1080.vlx") + (unseen ? " is missing" : " cannot be read"));
  }
  writeBytes(session / "result.json", R"({"blend":3,"fit":0,"id":"wood_01","quality":0})");
  writeBytes(cache / "wood_01_1080.vlx", vlv::buildStoreFile("wood").substr(0, vlv::storeHeaderSize));
  // The payload comes to 4 × 2^30 + 1 = 4294967297 bytes, the number the verdict must show. A size
  // held in 32 bits would wrap to 1 and look small. The ull suffix makes the shift 64 bits wide; a
  // plain int would overflow.
  ASSERT_TRUE(testing_support::makeSparse(cache / "wood_01_1080.vlx", vlv::storeHeaderSize + (4ull << 30) + 1));
  const Outcome outcome = run({"check", session, "--data", data});
  EXPECT_EQ(outcome.exitCode, 3) << outcome.outputText << outcome.errorText;
  EXPECT_EQ(lastLine(outcome.outputText), "store file " + shown(cache / "wood_01_1080.vlx") +
                                              " is too large to be a store file (4294967297 bytes of payload, "
                                              "more than 67112960)");
}

TEST_F(SessionTool, WrongArgumentsExitWith2) {
  const fs::path session = temp / "sesión";
  fs::create_directories(session);
  // Each row breaks one thing: the command, the folder, an option, the picture or a value. The
  // last lacks the colon and quality that a --missing value carries elsewhere, as in "stone_02:0".
  const std::vector<std::vector<fs::path>> cases = {
      {},
      {"judge", session},
      {"check"},
      {"check", temp / "absent"},
      {"check", session, "--verbose"},
      {"run"},
      {"run", "--frame", temp / "absent.png"},
      {"run", "--frame", session / "request.json"},
      {"run", "--quality", "2"},
      {"run", "--missing", "wood_01"},
  };
  // The table above holds only the path, so writing the file here is early enough, as long as it
  // happens before the loop runs the tool.
  writeBytes(session / "request.json", "{}");  // a file that is no picture
  for (const auto& args : cases) {
    // The last argument labels the case; the empty list needs its own label because back() on an
    // empty vector is undefined.
    SCOPED_TRACE(args.empty() ? std::string("no arguments") : shown(args.back()));
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.outputText;
    EXPECT_NE(outcome.errorText, "");
  }
}

// The encoder may hand over its output in several pieces, so each call appends to the string
// passed as context.
void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A picture whose top half is red and bottom half blue, encoded as a PNG or a JPEG.
std::string picture(int width, int height, bool png) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Integer division: a height of 30 makes rows 0 to 14 red and 15 to 29 blue.
      const bool top = y < height / 2;
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>(top ? 230 : 10), 20, static_cast<std::uint8_t>(top ? 10 : 230)});
    }
  }
  std::string out;
  if (png) {
    stbi_write_png_to_func(appendTo, &out, width, height, 3, rgb.data(), width * 3);
  } else {
    stbi_write_jpg_to_func(appendTo, &out, width, height, 3, rgb.data(), 95);
  }
  return out;
}

// Levels count result.json's own object. A refused --params is a wrong argument: the parameters
// are refused before any session folder is written.
TEST_F(SessionTool, HostileResultsAndParameters) {
  fs::create_directories(cache);
  writeBytes(cache / "wood_01_1080.vlx", vlv::buildStoreFile("payload"));
  const std::string good = R"({"blend":3,"fit":0,"id":"wood_01","quality":0})";
  // Replaces the closing brace of the good result with a member of nested arrays. The object
  // itself is the first level, hence levels - 1: nested(3) ends in "x":[[]]}.
  const auto nested = [&](std::size_t levels) {
    return good.substr(0, good.size() - 1) + R"(,"x":)" + nestedArrays(levels - 1) + "}";
  };
  const std::string applied = "apply wood_01 at 1080 with blend Overlay, fit Fill, the effect's own opacity";
  const std::string refused = "no choice: result.json is not valid JSON";
  const struct {
    const char* what;
    std::string result;
    int exitCode;
    std::string verdict;
  } results[] = {
      {"at the limit", nested(vlv::jsonDepthLimit), 0, applied},
      {"one past the limit", nested(vlv::jsonDepthLimit + 1), 1, refused},
      {"20,000 levels", nested(20000), 1, refused},
      {"NUL and garbage after it", testing_support::withNulAndGarbage(good), 1, refused},
      {"white space after it", good + "\r\n", 0, applied},
  };
  int n = 0;
  for (const auto& c : results) {
    SCOPED_TRACE(c.what);
    const fs::path session = temp / ("sesión " + std::to_string(++n));
    fs::create_directories(session);
    writeBytes(session / "result.json", c.result);
    const Outcome outcome = run({"check", session, "--data", data});
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.errorText;
    EXPECT_EQ(lastLine(outcome.outputText), c.verdict);
  }

  const fs::path frame = temp / "fotograma.png";
  // A readable picture, so that the parameters are the only thing left to refuse.
  writeBytes(frame, picture(8, 8, true));
  // Kept under the Windows command line's 32,767 characters.
  for (const std::size_t levels : {vlv::jsonDepthLimit + 1, std::size_t{10000}}) {
    SCOPED_TRACE(levels);
    // Again the object counts as one level. At a pair of brackets per level, 10000 levels make
    // about 20,000 characters.
    const std::string params = R"({"blend":5,"x":)" + nestedArrays(levels - 1) + "}";
    const Outcome outcome = run({"run", "--frame", frame, "--params", params, "--program",
                                 testing_support::toolPath("velvra-session")});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.errorText.rfind("velvra-session: --params is not a JSON object\n", 0), 0u) << outcome.errorText;
  }
}

// run writes what the program reads; the program here is one that refuses the session (this very
// tool, which takes "--session" for a wrong argument), so the session ends without a choice.
TEST_F(SessionTool, RunWritesTheSessionTheProgramReads) {
  struct Case {
    const char* what;
    int width, height;
    bool png;
    // The expected size has its longer side held to 2048 and the other rounded to nearest: 1000 ×
    // 2048 / 2500 = 819.2 gives 819, and 600 × 2048 / 3000 = 409.6 gives 410. A picture already
    // within the limit keeps its size.
    int frameW, frameH;
  };
  // A temporary folder named with accents, as a user's profile may be.
  const fs::path accented = temp / "temporal ñandú";
  fs::create_directories(accented);
#if defined(_WIN32)
  SetEnvironmentVariableW(L"TMP", accented.c_str());
#else
  // The tool inherits this process's environment, which is how its session folder lands in the
  // accented one. The final 1 replaces a value already set.
  setenv("TMPDIR", accented.c_str(), 1);
#endif
  const Case cases[] = {
      {"a wide PNG, scaled down", 2500, 1000, true, 2048, 819},
      {"a tall JPEG, scaled down", 600, 3000, false, 410, 2048},
      {"a small JPEG, kept", 40, 30, false, 40, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = temp / (std::string("fotograma.") + (c.png ? "png" : "jpg"));
    writeBytes(file, picture(c.width, c.height, c.png));
    const Outcome outcome = run({"run", "--frame", file, "--layer", "3", "--current", "wood_01", "--quality", "1",
                                 "--missing", "stone_02:0", "--missing", "Bad-Id:1", "--params",
                                 R"({"blend":5,"opacity":0.5})", "--program",
                                 testing_support::toolPath("velvra-session"), "--keep"});
    EXPECT_EQ(outcome.exitCode, 4) << outcome.outputText << outcome.errorText;
    EXPECT_NE(outcome.outputText.find("program exit code: 2 (not 0: the session failed)\n"), std::string::npos)
        << outcome.outputText;
    const std::string kept = lastLine(outcome.outputText);
    ASSERT_EQ(kept.rfind("kept: ", 0), 0u) << outcome.outputText;
    // Skips the six characters of "kept: " and goes through u8string, so the bytes are read as
    // UTF-8 on Windows too and the accents survive.
    const fs::path folder(std::u8string(kept.begin() + 6, kept.end()));
    EXPECT_EQ(folder.parent_path(), accented);

    SessionRequest request;
    ASSERT_TRUE(readSessionRequest(folder, request));
    EXPECT_EQ(request.layer, 3);
    EXPECT_EQ(request.currentId, "wood_01");
    EXPECT_EQ(request.quality, 1);
    // Two --missing options were passed; "Bad-Id:1" gets through the tool but not through the
    // reader.
    ASSERT_EQ(request.missing.size(), 1u) << "the program drops the id that fails the rule";
    EXPECT_EQ(request.missing[0].id, "stone_02");
    EXPECT_EQ(request.params.blend, 5);
    EXPECT_FLOAT_EQ(request.params.opacity, 0.5f);
    EXPECT_FLOAT_EQ(request.params.softness, 0.2f) << "a default kept under --params";
    ASSERT_EQ(request.frameW, c.frameW);
    ASSERT_EQ(request.frameH, c.frameH);
    // Bottom row first: the file opens with the picture's blue half and ends with its red one.
    const std::vector<std::uint8_t>& rgb = request.frameRgb;
    // The picture's colours are 230 and 10, so bounds of 180 and 60 leave room for JPEG loss and
    // scaling. The indexes are the red and blue bytes of the first pixel, then of the last.
    EXPECT_LT(rgb[0], 60);
    EXPECT_GT(rgb[2], 180);
    EXPECT_GT(rgb[rgb.size() - 3], 180);
    EXPECT_LT(rgb[rgb.size() - 1], 60);
    // Because of --keep the tool leaves its folder behind, so the test removes it.
    fs::remove_all(folder);
  }
}

}  // namespace
