#include "plugin/file_services.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plugin/os.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

using testing_support::entryNames;
using testing_support::readBytes;
using testing_support::TempFolder;
using testing_support::writeBytes;

TEST(TextureId, Rule) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Valid ids have 2 to 63 characters out of lower-case letters, digits and '_', and do not begin
  // with '_'. The id with a NUL inside is built with its length, as a plain literal would end at
  // "a" and test another case.
  const Case cases[] = {
      {"ab", true},          {std::string(63, 'a'), true}, {"a_1", true},  {"0x", true},
      {"a", false},          {std::string(64, 'a'), false}, {"", false},   {"_ab", false},
      {"Ab", false},         {"a-b", false},               {"a.b", false}, {"a b", false},
      {"caf\xc3\xa9", false}, {std::string("a\0b", 3), false}, {"ab/", false}, {"..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(vlv::isValidTextureId(c.text), c.valid) << '"' << c.text << '"';
}

TEST(ReadFileCapped, SizeAgainstCap) {
  TempFolder dir;
  struct Case {
    std::size_t size;
    std::size_t cap;
    bool ok;
  };
  // The cap is inclusive: 10 bytes pass a cap of 10, 11 do not. An empty file passes even a cap of
  // 0 and gives an empty string, which is not the same as a failed read.
  const Case cases[] = {{0, 10, true}, {10, 10, true}, {11, 10, false}, {1, 0, false}, {0, 0, true}};
  for (const Case& c : cases) {
    std::string bytes(c.size, '\0');
    // Gives 1, 38, 75 and so on, so bytes lost or out of order would show.
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 37 + 1);
    writeBytes(dir / "f.bin", bytes);
    const auto read = vlv::readFileCapped(dir / "f.bin", c.cap);
    ASSERT_EQ(read.has_value(), c.ok) << c.size << " bytes, cap " << c.cap;
    if (c.ok) {
      EXPECT_EQ(*read, bytes);
    }
  }
}

TEST(ReadFileCapped, MissingFileAndFolderFail) {
  TempFolder dir;
  EXPECT_FALSE(vlv::readFileCapped(dir / "absent", 100));
  std::filesystem::create_directory(dir / "folder");
  // On some systems a folder can be opened like a file, so this failure is not a matter of course.
  EXPECT_FALSE(vlv::readFileCapped(dir / "folder", 100));
}

// Each would wait forever (a FIFO without a writer) or read as an empty or endless file.
TEST(ReadFileCapped, OnlyRegularFilesAreRead) {
  TempFolder dir;
  for (const testing_support::Hostile kind : testing_support::hostileKinds) {
    SCOPED_TRACE(testing_support::hostileName(kind));
    const auto path = dir / "entry";
    const testing_support::HostileEntry entry(kind, path);
    if (!entry.made()) {
      GTEST_SKIP() << "this machine cannot make a " << testing_support::hostileName(kind);
    }
    EXPECT_FALSE(vlv::readFileCapped(path, 100));
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(vlv::readFileCapped(path, 100, bytes));
    EXPECT_EQ(vlv::os::openFile(path, "rb"), nullptr);
  }
}

TEST(ReadFileCapped, SparseFileOverTheCapIsNotRead) {
  TempFolder dir;
  writeBytes(dir / "large", "x");
  ASSERT_TRUE(testing_support::makeSparse(dir / "large", 4ull << 30));
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(vlv::readFileCapped(dir / "large", 1 << 20, bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(AtomicTempPath, NameFromRandomBytes) {
  const std::filesystem::path target = std::filesystem::path("x") / "result.json";
  const unsigned char zero[4] = {0, 0, 0, 0};
  // Each byte becomes two lower-case hex digits in array order, with its leading zero kept: 0x09
  // gives "09". The name stays in the target's folder, so the later move does not cross file
  // systems.
  const unsigned char some[4] = {0x3f, 0x09, 0xc2, 0xd1};
  EXPECT_EQ(vlv::atomicTempPath(target, zero), std::filesystem::path("x") / "result.json.00000000");
  EXPECT_EQ(vlv::atomicTempPath(target, some), std::filesystem::path("x") / "result.json.3f09c2d1");
}

// A cache write skips only the wait for the device: it is the same atomic write otherwise.
constexpr vlv::WriteSync bothSyncs[] = {vlv::WriteSync::durable, vlv::WriteSync::cache};

TEST(WriteFileAtomic, CreatesAndReplacesWhole) {
  for (const vlv::WriteSync sync : bothSyncs) {
    SCOPED_TRACE(sync == vlv::WriteSync::durable ? "durable" : "cache");
    TempFolder dir;
    const auto target = dir / u8"résultat.json";
    ASSERT_TRUE(vlv::writeFileAtomic(target, std::string(5000, 'x'), sync));
    EXPECT_EQ(readBytes(target), std::string(5000, 'x'));

    // Shorter than the 5000 bytes before it, so an old tail would be noticed.
    ASSERT_TRUE(vlv::writeFileAtomic(target, "short", sync));
    EXPECT_EQ(readBytes(target), "short");

    ASSERT_TRUE(vlv::writeFileAtomic(target, "", sync));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{testing_support::utf8(u8"résultat.json")})
        << "no temporary file left";
  }
}

TEST(WriteFileAtomic, PartsGoOutInOrder) {
  TempFolder dir;
  const auto target = dir / "store.vlx";
  const std::string large(3 << 20, 'p');
  // The empty part adds nothing, and the last part is given with its length so that its leading
  // NUL is written too.
  ASSERT_TRUE(vlv::writeFileAtomic(target, {"VLX1", "", large, std::string_view("\0z", 2)}));
  EXPECT_EQ(readBytes(target), "VLX1" + large + std::string("\0z", 2));
  // No parts at all is still a write: it replaces the old content with an empty file.
  ASSERT_TRUE(vlv::writeFileAtomic(target, {}));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"store.vlx"}) << "no temporary file left";
}

TEST(WriteFileAtomic, FailureLeavesOldTargetAndNoTemporaryFile) {
  for (const vlv::WriteSync sync : bothSyncs) {
    SCOPED_TRACE(sync == vlv::WriteSync::durable ? "durable" : "cache");
    TempFolder dir;
    // The temporary file cannot be created: its folder does not exist.
    EXPECT_FALSE(vlv::writeFileAtomic(dir / "absent" / "f", "bytes", sync));
    EXPECT_TRUE(entryNames(dir.path()).empty());

    // The temporary file is written but cannot be moved over the target: a non-empty folder.
    std::filesystem::create_directory(dir / "target");
    writeBytes(dir / "target" / "inside", "old");
    EXPECT_FALSE(vlv::writeFileAtomic(dir / "target", "new", sync));
    EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(readBytes(dir / "target" / "inside"), "old");
  }
}

TEST(WriteFileAtomic, ConcurrentWritersNeverLeaveAPartialFile) {
  TempFolder dir;
  const auto target = dir / "shared.bin";
  // The two contents differ in letter and length, so a mix of both or a cut-off one equals
  // neither.
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 19, 'b');
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The rest can be captured by reference, as the threads are joined before it goes away.
    writers.emplace_back([&, i] {
      for (int n = 0; n < 5; ++n) EXPECT_TRUE(vlv::writeFileAtomic(target, i % 2 ? a : b));
    });
  }
  for (auto& w : writers) w.join();
  const std::string last = readBytes(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"shared.bin"});
}

TEST(Sha256, InPiecesEqualsWhole) {
  std::string bytes(3 * 1000 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  std::uint8_t whole[32], pieces[32];
  ASSERT_TRUE(vlv::os::sha256(bytes.data(), bytes.size(), whole));
  vlv::os::Sha256 hash;
  for (std::size_t at = 0; at < bytes.size(); at += 1000) {
    ASSERT_TRUE(hash.add(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at)));
  }
  ASSERT_TRUE(hash.add(nullptr, 0));
  ASSERT_TRUE(hash.finish(pieces));
  EXPECT_EQ(vlv::hexLower(pieces, 32), vlv::hexLower(whole, 32));
  EXPECT_FALSE(hash.finish(pieces));
}

TEST(Sha256Hex, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // The 56-byte text is one where the padding no longer fits: 56 + 1 + 8 = 65 bytes, more than a
  // block of 64, so a second block is needed. The last input shows that a NUL byte is hashed and
  // does not end the text.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("\0\xff", 2), "06eb7d6a69ee19e5fbdf749018d3d2abfa04bcbd1365db312eb86dc7169389b8"},
  };
  for (const Case& c : cases) EXPECT_EQ(vlv::sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
}
