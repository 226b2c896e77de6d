// The store file written on its own thread while a download goes on: what reaches the file and
// the digest, whatever the pieces, and what is left when the download is abandoned.
#include "explorer/service/store_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/file_services.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::entryNames;
using testing_support::readBytes;
using testing_support::TempFolder;

// Each byte is the seed plus i * 7 % 251, so seed 'a' starts with 'a', 'h', 'o' and the sequence
// repeats only after 251 bytes. No power-of-two block is a multiple of that period, so a block
// dropped or shifted inside a piece shows in the comparison.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
  return bytes;
}

TEST(StoreStream, PiecesReachTheFileInOrderBehindTheHeader) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
  };
  // The 700 pieces of 16 KiB add up to about 11 MiB. With no pieces at all, the committed file is
  // the header alone.
  const Case cases[] = {
      {"no body", {}},
      {"one piece", {"texture"}},
      {"empty pieces among others", {"", "ab", "", "c", ""}},
      // Far more than may wait for the disk: the sender is held back, nothing is lost.
      {"many pieces over the queue limit", std::vector<std::string>(700, pattern(16 << 10, 'x'))},
      {"pieces larger than the queue limit", {pattern(5 << 20, 'a'), pattern(3, 'b'), pattern(9 << 20, 'c')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const auto target = dir / "ab_2160.vlx";
    testing_support::writeBytes(target, "earlier");
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;

    StoreStream stream;
    // The 4 is the length of the header that commit() brings later: "HEAD" fits it, "HDR" does
    // not.
    ASSERT_TRUE(stream.open(target, 4));
    for (const std::string& piece : c.pieces) ASSERT_TRUE(stream.push(piece));
    std::uint8_t digest[32];
    ASSERT_TRUE(stream.finish(digest));
    // The digest covers the pushed pieces only, not the header.
    EXPECT_EQ(vlv::hexLower(digest, sizeof digest), vlv::sha256Hex(whole));
    EXPECT_EQ(readBytes(target), "earlier") << "the target is untouched until the commit";
    // The refusal does not end the stream, as the commit after it still succeeds.
    EXPECT_FALSE(stream.commit("HDR")) << "a header of another size";
    ASSERT_TRUE(stream.commit("HEAD"));
    EXPECT_TRUE(readBytes(target) == "HEAD" + whole);
    EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"ab_2160.vlx"});
  }
}

TEST(StoreStream, AbandonedLeavesTheEarlierFileAndNoTemporaryFile) {
  for (const bool finished : {false, true}) {
    SCOPED_TRACE(finished ? "finished, not committed" : "mid-body");
    TempFolder dir;
    const auto target = dir / "ab_1080.vlx";
    testing_support::writeBytes(target, "earlier");
    {
      // The stream lives in its own scope because its destructor is what abandons the download;
      // the checks after the scope see what it left behind.
      StoreStream stream;
      ASSERT_TRUE(stream.open(target, 36));
      for (int i = 0; i < 64; ++i) ASSERT_TRUE(stream.push(pattern(256 << 10, 'q')));
      EXPECT_EQ(entryNames(dir.path()).size(), 2u) << "the temporary file beside the target";
      std::uint8_t digest[32];
      if (finished) {
        ASSERT_TRUE(stream.finish(digest));
      }
    }
    EXPECT_EQ(readBytes(target), "earlier");
    EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"ab_1080.vlx"});
  }
}

TEST(StoreStream, NoFolderFailsAtOnce) {
  TempFolder dir;
  StoreStream stream;
  EXPECT_FALSE(stream.open(dir / "missing" / "ab_1080.vlx", 36));
  EXPECT_FALSE(stream.push("x"));
  std::uint8_t digest[32];
  EXPECT_FALSE(stream.finish(digest));
  // This header has the announced 36 bytes, so its size is not what makes the commit fail.
  EXPECT_FALSE(stream.commit(std::string(36, 'h')));
  EXPECT_TRUE(entryNames(dir.path()).empty());
}

}  // namespace
