/*
 * Checks the texture store, whose files hold four magic bytes, the 32 raw bytes of the payload's
 * SHA-256 and then the payload. Two ways of reading them meet the same kinds of file: the presence
 * functions believe the header and compare it with the catalog's digest, while checkStoreFile
 * hashes the payload as well. Tests that need the disk make a Store first, put entries under
 * cacheFolder() through it and let its destructor remove them. The rest covers the rules for file
 * names, the one pass over a whole catalog and the removal of old temporary files.
 */
#include "plugin/texture_store.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "explorer/service/texture_store_check.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "plugin/os.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"

using testing_support::DataFolderSandbox;
using testing_support::readBytes;
using testing_support::writeBytes;

namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc".
const std::string abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Reads two hex digits as one byte, so "ba78" gives 0xba 0x78 and a 64-digit digest gives 32
// bytes. The input must be pairs of hex digits: std::stoi throws on a pair that begins with
// anything else.
std::string rawDigest(const std::string& hex) {
  std::string raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return raw;
}

// Files in the store of a sandboxed data folder; what a test puts there is removed after it.
class Store {
 public:
  Store() = default;
  // The error_code overload keeps a failed removal from throwing out of the destructor. A path
  // listed twice is no problem, because remove_all on a path that is gone is not an error.
  ~Store() {
    std::error_code ignored;
    for (const fs::path& path : made_) fs::remove_all(path, ignored);
  }
  // A copy would remove the same paths at its own end, while the first Store still needs them.
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Test loops put one name again and again to give each case its own bytes, so the path may be in
  // made_ several times.
  fs::path put(const std::string& name, std::string_view bytes) {
    const fs::path path = vlv::cacheFolder() / name;
    writeBytes(path, bytes);
    made_.push_back(path);
    return path;
  }
  fs::path folder(const std::string& name) {
    const fs::path path = vlv::cacheFolder() / name;
    fs::create_directories(path);
    made_.push_back(path);
    return path;
  }

 private:
  // Being a member, it is set up before the first put and outlives the destructor's body, so the
  // removal still runs inside the sandbox.
  DataFolderSandbox sandbox_;
  std::vector<fs::path> made_;
};

// Index 0 is the quality whose file name ends in _1080, index 1 the one ending in _2160.
TextureInfo entryWithDigests(const std::string& id, const std::string& hd, const std::string& uhd) {
  TextureInfo info;
  info.id = id;
  info.qualities[0].sha256 = hd;
  info.qualities[1].sha256 = uhd;
  return info;
}

}  // namespace

TEST(TextureStore, FolderAndFileNames) {
  Store store;
  const fs::path folder = vlv::cacheFolder();
  EXPECT_EQ(folder, vlv::dataFolder() / "cache");
  EXPECT_TRUE(fs::is_directory(folder));

  struct Case {
    std::string id;
    int quality;
    std::string name;  // empty: no path at all
  };
  // The refused ids show the rules: no capitals, more than one character, nothing that could lead
  // out of the folder. A quality other than 0 or 1 gives no path either. None of these files
  // exists, so the path comes from the name alone.
  const Case cases[] = {
      {"ab", 0, "ab_1080.vlx"}, {"ab", 1, "ab_2160.vlx"}, {std::string(63, 'x'), 1, std::string(63, 'x') + "_2160.vlx"},
      {"Ab", 0, ""},            {"a", 0, ""},             {"", 1, ""},
      {"../ab", 0, ""},         {"ab", 2, ""},            {"ab", -1, ""},
  };
  for (const Case& c : cases) {
    const fs::path path = vlv::storePath(c.id, c.quality);
    if (c.name.empty()) {
      EXPECT_TRUE(path.empty()) << c.id << ' ' << c.quality;
    } else {
      EXPECT_EQ(path, folder / c.name) << c.id << ' ' << c.quality;
    }
  }
}

TEST(TextureStore, StoreFileBytes) {
  EXPECT_EQ(vlv::buildStoreFile("abc"), "VLX1" + rawDigest(abcDigest) + "abc");
  const std::string empty = vlv::buildStoreFile("");
  // 4 magic bytes + 32 digest bytes + no payload = 36. Fatal on mismatch, since substr(4) throws
  // on a string shorter than 4.
  ASSERT_EQ(empty.size(), 36u);
  EXPECT_EQ(empty.substr(4), rawDigest(vlv::sha256Hex("")));
  // Payload bytes pass unchanged, zero bytes included.
  const std::string payload("\0\xff\r\n\x1a", 5);
  // The payload was built with an explicit length because its first byte is zero, where a plain C
  // string would end.
  EXPECT_EQ(vlv::buildStoreFile(payload).substr(36), payload);
}

TEST(TextureStore, HeaderFromARawDigest) {
  // The digest's bytes follow the magic unchanged, zero and high bytes included.
  std::uint8_t digest[32];
  // Gives 32 different values, so bytes in the wrong order would show: i = 1 gives 37, i = 7 gives
  // 259 % 256 = 3.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(i * 37 % 256);
  digest[0] = 0x00;
  digest[31] = 0xff;
  // The length 32 is needed: digest[0] is zero, and without a length the string would end there.
  EXPECT_EQ(vlv::storeFileHeader(digest), "VLX1" + std::string(reinterpret_cast<const char*>(digest), 32));
}

// Presence is decided from the first 36 bytes without hashing the payload, which keeps it cheap; a
// damaged or missing payload therefore still counts as stored.
TEST(TextureStore, PresenceFromTheHeader) {
  Store store;
  const std::string built = vlv::buildStoreFile("abc");
  const std::string other(64, '0');
  struct Case {
    const char* what;
    std::string bytes;
    std::string catalogDigest;
    std::string digest;  // what the header gives
    bool stored;
  };
  std::string damaged = built;
  // Offset 36 is the first byte after the header, so "abc" becomes "Xbc" and the digest in the
  // header stays as it was.
  damaged[36] = 'X';
  // Digests are compared as text, so the same digest in capitals does not match. With 36 bytes the
  // header is complete; with 35 there is no digest to give.
  const Case cases[] = {
      {"as built", built, abcDigest, abcDigest, true},
      {"payload damaged after the header", damaged, abcDigest, abcDigest, true},
      {"payload cut off", built.substr(0, 36), abcDigest, abcDigest, true},
      {"texture changed on the service", built, other, abcDigest, false},
      {"catalog digest in upper case", built, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", abcDigest, false},
      {"35 bytes", built.substr(0, 35), abcDigest, "", false},
      {"other magic", "VLX2" + built.substr(4), abcDigest, "", false},
      {"lower-case magic", "vlx1" + built.substr(4), abcDigest, "", false},
      {"empty file", "", abcDigest, "", false},
  };
  for (const Case& c : cases) {
    store.put("ab_2160.vlx", c.bytes);
    const TextureInfo info = entryWithDigests("ab", other, c.catalogDigest);
    EXPECT_EQ(storedDigest(info, 1), c.digest) << c.what;
    EXPECT_EQ(isStored(info, 1), c.stored) << c.what;
    EXPECT_FALSE(isStored(info, 0)) << c.what << ": the other quality has no file";
  }
}

// Unlike the presence check, this one hashes the payload, so the damaged and cut-off files that
// counted as stored above are reported here.
TEST(TextureStore, WholeFileCheckAsTheEffectMakesIt) {
  Store store;
  const std::string built = vlv::buildStoreFile("abc");
  std::string damaged = built;
  damaged[36] = 'X';
  struct Case {
    const char* what;
    std::string bytes;
    vlv::StoreFileState state;
    std::string digest;
  };
  // The header's digest is given for damaged files too, and is empty only when the file is no
  // store file. Cutting at 37 leaves one payload byte, "a", whose hash is not that of "abc".
  const Case cases[] = {
      {"as built", built, vlv::StoreFileState::intact, abcDigest},
      {"payload damaged after the header", damaged, vlv::StoreFileState::damaged, abcDigest},
      {"payload cut off", built.substr(0, 37), vlv::StoreFileState::damaged, abcDigest},
      {"header only, of an empty payload", vlv::buildStoreFile(""), vlv::StoreFileState::intact,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"35 bytes", built.substr(0, 35), vlv::StoreFileState::notStore, ""},
      {"other magic", "VLX2" + built.substr(4), vlv::StoreFileState::notStore, ""},
      {"empty file", "", vlv::StoreFileState::notStore, ""},
  };
  for (const Case& c : cases) {
    const fs::path path = store.put("ab_1080.vlx", c.bytes);
    const vlv::StoreFileCheck check = vlv::checkStoreFile(path);
    EXPECT_EQ(check.state, c.state) << c.what;
    EXPECT_EQ(check.headerDigest, c.digest) << c.what;
  }
  EXPECT_EQ(vlv::checkStoreFile(vlv::cacheFolder() / "zz_1080.vlx").state, vlv::StoreFileState::missing);
  EXPECT_EQ(vlv::checkStoreFile(store.folder("cd_1080.vlx")).state, vlv::StoreFileState::unreadable);
}

// Under Wine, Windows' runtime sees no entry at all where a FIFO or a device link is.
vlv::StoreFileState unreadableOrUnseen(testing_support::Hostile kind) {
#if defined(_WIN32)
  // A folder is an ordinary entry on Windows too, so it takes the same answer as on other systems.
  if (kind != testing_support::Hostile::folder) return vlv::StoreFileState::missing;
#endif
  (void)kind;
  return vlv::StoreFileState::unreadable;
}

// The browser lists the store at every catalog; an entry that is no file must neither hold it
// (a FIFO waits for a writer) nor count as a texture.
TEST(TextureStore, EntriesThatAreNoFileAreNotStored) {
  Store store;
  // A good file of the other quality, to show that the bad entry does not hide its neighbour in
  // storedQualities.
  store.put("ab_2160.vlx", vlv::buildStoreFile("abc"));
  const TextureInfo info = entryWithDigests("ab", abcDigest, abcDigest);
  for (const testing_support::Hostile kind : testing_support::hostileKinds) {
    SCOPED_TRACE(testing_support::hostileName(kind));
    const fs::path path = vlv::cacheFolder() / "ab_1080.vlx";
    const testing_support::HostileEntry entry(kind, path);
    // GTEST_SKIP leaves the whole test, so the kinds after this one are not tried either.
    if (!entry.made()) {
      GTEST_SKIP() << "this machine cannot make a " << testing_support::hostileName(kind);
    }
    EXPECT_EQ(storedDigest(info, 0), "");
    EXPECT_FALSE(isStored(info, 0));
    const std::vector<std::array<bool, 2>> onlyUhd = {{false, true}};
    EXPECT_EQ(storedQualities({info}), onlyUhd);
    EXPECT_EQ(vlv::checkStoreFile(path).state, unreadableOrUnseen(kind));
  }
}

// Hashed in pieces up to the largest payload a download writes; past it the file is judged by
// its size alone, however large (sparse files: no disk taken).
TEST(TextureStore, LargeStoreFilesAreHashedInPiecesOrRefused) {
  Store store;
  std::string zeros(vlv::storeReadPiece, '\0');
  vlv::os::Sha256 hash;
  std::uint64_t left = vlv::maxStorePayload;
  // Hashes the largest payload without holding it in memory; the last piece may be shorter. With
  // 10 bytes left and a piece of 4, the turns take 4, 4 and 2.
  for (; left > 0; left -= std::min<std::uint64_t>(left, zeros.size())) {
    ASSERT_TRUE(hash.add(zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()))));
  }
  std::uint8_t digest[32];
  ASSERT_TRUE(hash.finish(digest));
  const std::string header = vlv::storeFileHeader(digest);
  const std::string hex = vlv::hexLower(digest, 32);
  struct Case {
    std::uint64_t payload;
    vlv::StoreFileState state;
  };
  // Each case has the same header, made for exactly maxStorePayload zeros. One zero fewer gives
  // another hash, hence damaged; one more is over the limit and is not hashed.
  const Case cases[] = {
      {vlv::maxStorePayload, vlv::StoreFileState::intact},
      {vlv::maxStorePayload - 1, vlv::StoreFileState::damaged},
      {vlv::maxStorePayload + 1, vlv::StoreFileState::tooLarge},
      // Past 4 GiB: beyond any 32-bit size.
      {(4ull << 30) + 1, vlv::StoreFileState::tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const fs::path path = store.put("big_1080.vlx", header);
    // Lengthens the file that holds just the header; the hole reads as zeros, which is what was
    // hashed above.
    ASSERT_TRUE(testing_support::makeSparse(path, vlv::storeHeaderSize + c.payload));
    const vlv::StoreFileCheck check = vlv::checkStoreFile(path);
    EXPECT_EQ(check.state, c.state);
    // Digest and size are reported even for a file that is too large to hash.
    EXPECT_EQ(check.headerDigest, hex);
    EXPECT_EQ(check.payloadSize, c.payload);
  }
}

TEST(TextureStore, StoreFileNames) {
  struct Case {
    const char* name;
    bool store;
    const char* id;
    int quality;
  };
  // The quality is taken from the end of the name, so "tex_07_2160.vlx" keeps the underscore in
  // its id. Capitals, a one-letter or empty id, another height or anything after the extension
  // make it a foreign name.
  const Case cases[] = {
      {"ab_1080.vlx", true, "ab", 0},
      {"tex_07_2160.vlx", true, "tex_07", 1},
      {"ab_1080.vlx.1a2b3c4d", false, "", 0},  // a write in progress
      {"_ab_1080.vlx", false, "", 0},
      {"AB_1080.vlx", false, "", 0},
      {"a_1080.vlx", false, "", 0},
      {"ab_720.vlx", false, "", 0},
      {"ab_1080.VLX", false, "", 0},
      {"_1080.vlx", false, "", 0},
      {"catalog.json", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string id;
    // Starts at a value that is no quality, so a parse that succeeds without setting it fails the
    // comparison below.
    int quality = -1;
    EXPECT_EQ(vlv::parseStoreFileName(c.name, id, quality), c.store) << c.name;
    if (c.store) {
      EXPECT_EQ(id, c.id) << c.name;
      EXPECT_EQ(quality, c.quality) << c.name;
      // Building the name from the parsed parts must give the same name back.
      EXPECT_EQ(vlv::storeFileName(id, quality), c.name);
    }
  }
}

TEST(TextureStore, NothingToFind) {
  Store store;
  const TextureInfo info = entryWithDigests("ab", abcDigest, abcDigest);
  EXPECT_EQ(storedDigest(info, 0), "");
  EXPECT_FALSE(isStored(info, 0));
  // A folder where the file would be.
  store.folder("ab_1080.vlx");
  EXPECT_EQ(storedDigest(info, 0), "");
  EXPECT_FALSE(isStored(info, 0));
  // An invalid id never names a file, even when one with that name exists.
  store.put("Ab_1080.vlx", vlv::buildStoreFile("abc"));
  EXPECT_FALSE(isStored(entryWithDigests("Ab", abcDigest, abcDigest), 0));
  // There are two qualities, so index 2 must be refused before it reaches the entry's array.
  EXPECT_FALSE(isStored(info, 2));
  // No file and no digest to expect: still not stored.
  EXPECT_FALSE(vlv::isStored("cd", 0, ""));
}

// storedQualities answers for a whole list at once; it must agree with isStored asked entry by
// entry, whatever else lies in the folder.
TEST(TextureStore, WholeCatalogCheckGivesTheAnswersOfEachEntry) {
  Store store;
  const std::string built = vlv::buildStoreFile("abc");
  std::string damaged = built;
  damaged[37] = 'X';  // in the payload
  store.put("both_2160.vlx", built);
  store.put("both_1080.vlx", damaged);
  store.put("hd_1080.vlx", built);
  store.put("hd_1080.vlx.3f09c2d1", built);  // a temporary file names no store file
  store.put("uhd_2160.vlx", built);
  store.put("old_1080.vlx", vlv::buildStoreFile("older texture"));
  store.put("short_1080.vlx", built.substr(0, 35));
  store.put("CASE_1080.VLX", built);  // found only where the file system ignores case
  store.folder("dir_2160.vlx");
  store.put("unlisted_1080.vlx", built);  // an id the catalog does not have
  store.put("notes.txt", "");

  const std::vector<TextureInfo> list = {
      entryWithDigests("both", abcDigest, abcDigest),
      entryWithDigests("hd", abcDigest, abcDigest),
      entryWithDigests("uhd", abcDigest, abcDigest),
      entryWithDigests("old", abcDigest, abcDigest),
      entryWithDigests("short", abcDigest, abcDigest),
      entryWithDigests("case", abcDigest, abcDigest),
      entryWithDigests("dir", abcDigest, abcDigest),
      entryWithDigests("none", abcDigest, abcDigest),
      entryWithDigests("hd", abcDigest, abcDigest),  // the same id twice
      entryWithDigests("uhd", abcDigest, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
  };
  // Asks the file system itself: "CASE_1080.VLX" answers to "case_1080.vlx" only where case is
  // ignored, so the expected row depends on the machine.
  const bool caseFolded = isStored(list[5], 0);
  // Rows follow the list, each as {quality 0, quality 1}. The damaged file of "both" counts, since
  // its header is whole; the second "uhd" does not, since its digest is in capitals.
  const std::vector<std::array<bool, 2>> expected = {
      {true, true},  {true, false},  {false, true}, {false, false}, {false, false},
      {caseFolded, false}, {false, false}, {false, false}, {true, false}, {false, false},
  };
  const std::vector<std::array<bool, 2>> stored = storedQualities(list);
  // Fatal, because the loop indexes both vectors by the list's size.
  ASSERT_EQ(stored.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (int q = 0; q < 2; ++q) {
      EXPECT_EQ(stored[i][q], expected[i][q]) << list[i].id << " quality " << q;
      EXPECT_EQ(stored[i][q], isStored(list[i], q)) << list[i].id << " quality " << q << ": as entry by entry";
    }
  }
  EXPECT_TRUE(storedQualities({}).empty());
}

TEST(TextureStore, CleanUpRemovesOnlyStaleTemporaryFiles) {
  Store store;
  using namespace std::chrono_literals;
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    std::string name;
    fs::file_time_type::duration age;
    bool removed;
  };
  // Removal needs both a store file name followed by a dot and eight hex digits, and enough age:
  // 10 minutes is too young, 61 is old enough. Finished store files stay however old they are.
  const Case cases[] = {
      {"ab_1080.vlx.3f09c2d1", 2h, true},
      {"ab_2160.vlx.00000000", 61min, true},
      {"cd_1080.vlx.3f09c2d1", 10min, false},
      {"ab_2160.vlx", 72h, false},
      {"old.vlx.vlx", 72h, false},
      {"ab_1080.vlx~", 72h, false},
      {"notes.txt", 72h, false},
      {"gh_1080.VLX.3f09c2d1", 2h, false},
      {"catalog.json.3f09c2d1", 2h, false},
  };
  // The date is set after the write, since writing would make the file new again.
  for (const Case& c : cases) fs::last_write_time(store.put(c.name, "x"), now - c.age);

  // A folder named like a temporary file is not the store's own; and the clean-up does not descend.
  const fs::path folder = store.folder("ef_1080.vlx.12345678");
  const fs::path sub = store.folder("sub");
  writeBytes(sub / "ef_1080.vlx.87654321", "x");
  fs::last_write_time(sub / "ef_1080.vlx.87654321", now - 3h);
  std::error_code ignored;  // not every system dates folders this way; the check holds without it
  fs::last_write_time(folder, now - 3h, ignored);

  vlv::cleanStaleTempFiles();

  // A file must exist exactly when it is not marked as removed, hence the inequality of the two
  // flags.
  for (const Case& c : cases) EXPECT_NE(fs::exists(vlv::cacheFolder() / c.name), c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(sub / "ef_1080.vlx.87654321"));
}
