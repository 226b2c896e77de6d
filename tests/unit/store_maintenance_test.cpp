// The store upkeep over a small real store in a sandboxed data folder: one table of files that
// covers every kind the store can hold (good, damaged, short, wrong magic, outdated against the
// catalog, unfinished young and old, foreign names, folders named like store files), then what
// listing, verifying, removing and pruning make of it, and that nothing foreign is ever touched.
#include "cli/store_maintenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "plugin/os.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/hostile_files.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readBytes;
using testing_support::writeBytes;
using vlv::StoreFileState;

std::string storeBytes(const std::string& payload) { return vlv::buildStoreFile(payload); }

std::string rawDigest(const std::string& hex) {
  std::string raw;
  for (std::size_t i = 0; i < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return raw;
}

struct FixtureFile {
  const char* name;
  std::string bytes;
  std::chrono::hours age;
};

const std::string goodPayload = "good texture payload";
const std::string newerPayload = "the service's newer version";

// The catalog knows good (both qualities), older (whose 4K it now offers in a newer version),
// damaged and short; stray is downloaded but no longer offered.
std::string catalogText() {
  const auto quality = [](const std::string& payload) {
    return R"({"size": )" + std::to_string(payload.size()) + R"(, "width": 8, "height": 8, "sha256": ")" +
           vlv::sha256Hex(payload) + R"("})";
  };
  const auto texture = [&](const char* id, const char* name, const std::string& hd, const std::string& uhd) {
    return std::string(R"({"id": ")") + id + R"(", "name": ")" + name + R"(", "qualities": {"1080": )" + quality(hd) +
           R"(, "4k": )" + quality(uhd) + "}}";
  };
  return R"({"textures": [)" + texture("good", "Roble claro", goodPayload, goodPayload) + ", " +
         texture("older", "Older stone", goodPayload, newerPayload) + ", " +
         texture("damaged", "Damaged", goodPayload, goodPayload) + ", " +
         texture("good", "A duplicate entry", newerPayload, newerPayload) + "]}";
}

const std::vector<FixtureFile>& fixture() {
  static const std::vector<FixtureFile> files = {
      {"good_1080.vlx", storeBytes(goodPayload), std::chrono::hours(1)},
      {"good_2160.vlx", storeBytes(goodPayload), std::chrono::hours(24 * 40)},
      {"older_2160.vlx", storeBytes(goodPayload), std::chrono::hours(24 * 3)},
      {"stray_1080.vlx", storeBytes("x"), std::chrono::hours(24 * 3)},
      {"damaged_1080.vlx", "VLX1" + rawDigest(vlv::sha256Hex(goodPayload)) + "good texture paylaod",
       std::chrono::hours(24 * 3)},
      {"short_1080.vlx", std::string("VLX1") + std::string(31, 'a'), std::chrono::hours(24 * 3)},
      {"magic_2160.vlx", "VLX2" + storeBytes(goodPayload).substr(4), std::chrono::hours(24 * 3)},
      // Temporary files of store writes: one left two hours ago, one that may still be written.
      {"good_1080.vlx.0a1b2c3d", "partial", std::chrono::hours(2)},
      {"older_2160.vlx.deadbeef", "in progress", std::chrono::hours(0)},
      // Someone else's, however old and however close to a store name.
      {"notes.txt", "mine", std::chrono::hours(24 * 400)},
      // Not the name of good's file on Windows either, whose names ignore letter case.
      {"Elm_1080.vlx", storeBytes(goodPayload), std::chrono::hours(24 * 400)},
      {"x_1080.vlx", storeBytes(goodPayload), std::chrono::hours(24 * 400)},
      {"good_720.vlx", storeBytes(goodPayload), std::chrono::hours(24 * 400)},
#if !defined(_WIN32)
      // Windows drops a final dot from a name; this would be good_1080.vlx there.
      {"good_1080.vlx.", "dot only", std::chrono::hours(24 * 400)},
#endif
      {"good_1080.vlxx", "", std::chrono::hours(24 * 400)},
      {"catalog.json", "{}", std::chrono::hours(24 * 400)},
  };
  return files;
}

const std::vector<std::string> foreignNames = {"notes.txt",      "Elm_1080.vlx", "x_1080.vlx", "good_720.vlx",
                                               "good_1080.vlxx", "catalog.json"};
// Folders named like a store file and like a stale temporary file, each with a file inside.
const std::vector<std::string> folderNames = {"folder_1080.vlx", "folder_1080.vlx.0a1b2c3d"};

class StoreMaintenance : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(store);
    writeBytes(data / "catalog.json", catalogText());
    for (const FixtureFile& file : fixture()) put(file.name, file.bytes, file.age);
    for (const std::string& folder : folderNames) {
      fs::create_directories(store / folder);
      writeBytes(store / folder / "inside.txt", "kept");
      // Old enough to be due if it were a file; Windows' runtime cannot set a folder's time.
      std::error_code folderTime;
      fs::last_write_time(store / folder, now - std::chrono::hours(24 * 400), folderTime);
    }
  }

  void put(const fs::path& name, const std::string& bytes, std::chrono::hours age) {
    writeBytes(store / name, bytes);
    fs::last_write_time(store / name, now - age);
  }

  std::set<std::string> namesLeft() const {
    const std::vector<std::string> names = testing_support::entryNames(store);
    return {names.begin(), names.end()};
  }

  void expectForeignSurvive() const {
    for (const std::string& name : foreignNames) EXPECT_TRUE(fs::is_regular_file(store / name)) << name;
    for (const std::string& folder : folderNames) EXPECT_EQ(readBytes(store / folder / "inside.txt"), "kept") << folder;
  }

  testing_support::DataFolderSandbox sandbox;
  fs::path data = vlv::dataFolder();
  fs::path store = data / "cache";
  store::Time now = store::Clock::now();
};

std::vector<std::string> fileNames(const std::vector<store::StoreEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.fileName);
  return names;
}

TEST_F(StoreMaintenance, ListSortsEveryEntryIntoItsKindWithTheCatalogsNames) {
  const store::StoreListing listing = store::listStore(data);
  ASSERT_TRUE(listing.listed) << listing.error;
  EXPECT_TRUE(listing.catalogKnown);
  EXPECT_EQ(fileNames(listing.files),
            (std::vector<std::string>{"damaged_1080.vlx", "good_1080.vlx", "good_2160.vlx", "magic_2160.vlx",
                                      "older_2160.vlx", "short_1080.vlx", "stray_1080.vlx"}));
  EXPECT_EQ(fileNames(listing.unfinished), (std::vector<std::string>{"good_1080.vlx.0a1b2c3d", "older_2160.vlx.deadbeef"}));
  ASSERT_EQ(listing.ignored.size(), 2u);
  EXPECT_EQ(listing.ignored[0].fileName, "folder_1080.vlx");
  EXPECT_EQ(listing.ignored[0].kind, "folder");
  EXPECT_EQ(listing.ignored[1].fileName, "folder_1080.vlx.0a1b2c3d");

  std::uint64_t total = 0;
  for (const store::StoreEntry& entry : listing.files) {
    total += entry.size;
    EXPECT_EQ(entry.size, fs::file_size(store / entry.fileName)) << entry.fileName;
  }
  EXPECT_EQ(listing.totalSize, total);

  std::map<std::string, const store::StoreEntry*> byName;
  for (const auto& entry : listing.files) byName[entry.fileName] = &entry;
  // The first catalog entry of an id names it, as in the browser.
  EXPECT_EQ(byName["good_2160.vlx"]->name, "Roble claro");
  EXPECT_EQ(byName["good_2160.vlx"]->id, "good");
  EXPECT_EQ(byName["good_2160.vlx"]->quality, 1);
  EXPECT_EQ(byName["good_1080.vlx"]->quality, 0);
  EXPECT_FALSE(byName["stray_1080.vlx"]->inCatalog);
  EXPECT_TRUE(byName["stray_1080.vlx"]->name.empty());
  // The time is the file's last write, to the second.
  EXPECT_EQ(store::isoUtc(byName["good_2160.vlx"]->written), store::isoUtc(now - std::chrono::hours(24 * 40)));

  EXPECT_FALSE(store::isStaleUnfinished(listing.unfinished[1], now)) << "ten minutes of a write in progress";
  EXPECT_TRUE(store::isStaleUnfinished(listing.unfinished[0], now));
}

TEST_F(StoreMaintenance, NoCatalogMeansNoNamesAndNoStoreFolderAnEmptyStore) {
  for (const char* catalog : {"not json", "{\"textures\": 3}", ""}) {
    writeBytes(data / "catalog.json", catalog);
    const store::StoreListing listing = store::listStore(data);
    EXPECT_TRUE(listing.listed);
    EXPECT_FALSE(listing.catalogKnown) << catalog;
    EXPECT_EQ(listing.files.size(), 7u);
    for (const auto& entry : listing.files) EXPECT_FALSE(entry.inCatalog) << entry.fileName;
    // Without a catalog no version can be judged: intact files are just intact.
    const store::VerifyReport report = store::verifyStore(data);
    EXPECT_EQ(report.outdated, 0);
    EXPECT_EQ(report.broken, 3);
  }
  fs::remove(data / "catalog.json");
  EXPECT_FALSE(store::listStore(data).catalogKnown);

  testing_support::TempFolder empty;
  const store::StoreListing none = store::listStore(empty.path());
  EXPECT_TRUE(none.listed);
  EXPECT_TRUE(none.files.empty());
  EXPECT_FALSE(fs::exists(empty / "cache")) << "listing must not create the store";
}

TEST_F(StoreMaintenance, VerifyHashesEveryFileAndTellsOutdatedFromBroken) {
  const store::VerifyReport report = store::verifyStore(data);
  struct Expected {
    StoreFileState state;
    store::CatalogMatch catalog;
  };
  const std::map<std::string, Expected> expected = {
      {"good_1080.vlx", {StoreFileState::intact, store::CatalogMatch::current}},
      {"good_2160.vlx", {StoreFileState::intact, store::CatalogMatch::current}},
      {"older_2160.vlx", {StoreFileState::intact, store::CatalogMatch::outdated}},
      {"stray_1080.vlx", {StoreFileState::intact, store::CatalogMatch::unknown}},
      // The header matches the catalog; only hashing the payload finds the damage.
      {"damaged_1080.vlx", {StoreFileState::damaged, store::CatalogMatch::unknown}},
      {"short_1080.vlx", {StoreFileState::notStore, store::CatalogMatch::unknown}},
      {"magic_2160.vlx", {StoreFileState::notStore, store::CatalogMatch::unknown}},
  };
  ASSERT_EQ(report.records.size(), expected.size());
  for (const store::VerifyRecord& record : report.records) {
    SCOPED_TRACE(record.entry.fileName);
    const Expected& want = expected.at(record.entry.fileName);
    EXPECT_EQ(record.state, want.state);
    EXPECT_EQ(record.catalog, want.catalog);
  }
  EXPECT_EQ(report.broken, 3);
  EXPECT_EQ(report.outdated, 1);
  expectForeignSurvive();
}

// No entry may hold the tool (a FIFO waits for a writer) or pass for a file: a catalog.json that
// is none is no catalog, a store name that is none is left out or judged unreadable.
TEST_F(StoreMaintenance, EntriesThatAreNoFileNeitherHangNorPass) {
  for (const testing_support::Hostile kind : testing_support::hostileKinds) {
    SCOPED_TRACE(testing_support::hostileName(kind));
    const testing_support::HostileEntry catalog(kind, data / "catalog.json");
    const testing_support::HostileEntry odd(kind, store / "odd_1080.vlx");
    if (!catalog.made() || !odd.made()) {
      GTEST_SKIP() << "this machine cannot make a " << testing_support::hostileName(kind);
    }
    const store::VerifyReport report = store::verifyStore(data);
    EXPECT_FALSE(report.listing.catalogKnown);
    int oddBroken = 0;
    for (const store::VerifyRecord& record : report.records) {
      if (record.entry.fileName != "odd_1080.vlx") continue;
      EXPECT_EQ(record.state, StoreFileState::unreadable);
      ++oddBroken;
    }
    EXPECT_EQ(report.broken, 3 + oddBroken);
  }
}

// A header that looks right over a sparse payload of gigabytes: broken by its size, unhashed.
TEST_F(StoreMaintenance, StoreFileTooLargeForAnyTextureIsBroken) {
  put("huge_1080.vlx", storeBytes(goodPayload).substr(0, vlv::storeHeaderSize), std::chrono::hours(1));
  ASSERT_TRUE(testing_support::makeSparse(store / "huge_1080.vlx", 6ull << 30));
  const store::VerifyReport report = store::verifyStore(data);
  EXPECT_EQ(report.broken, 4);
  bool seen = false;
  for (const store::VerifyRecord& record : report.records) {
    if (record.entry.fileName != "huge_1080.vlx") continue;
    seen = true;
    EXPECT_EQ(record.state, StoreFileState::tooLarge);
    EXPECT_EQ(record.headerDigest, vlv::sha256Hex(goodPayload));
    EXPECT_TRUE(store::isBroken(record.state));
    EXPECT_STREQ(store::stateName(record.state), "tooLarge");
  }
  EXPECT_TRUE(seen);
}

TEST_F(StoreMaintenance, RemoveTakesOnlyTheTexturesStoreFiles) {
  // One quality.
  auto records = store::removeTexture(data, "good", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fileName, "good_2160.vlx");
  EXPECT_EQ(records[0].result, store::RemoveResult::removed);
  EXPECT_EQ(records[0].size, storeBytes(goodPayload).size());
  EXPECT_TRUE(fs::exists(store / "good_1080.vlx"));
  // Both, of which one is already gone: only what was there is reported.
  records = store::removeTexture(data, "good", std::nullopt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fileName, "good_1080.vlx");
  EXPECT_TRUE(store::removeTexture(data, "good", std::nullopt).empty()) << "nothing left to remove";
  // A write in progress of the same texture is not a store file.
  EXPECT_TRUE(fs::exists(store / "good_1080.vlx.0a1b2c3d"));
  // A folder named like a store file stays.
  records = store::removeTexture(data, "folder", 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, store::RemoveResult::notAFile);
  // An id outside the rule names nothing, even where such a file exists.
  writeBytes(data / "x_1080.vlx", "outside the store");
  for (const char* id : {"../x", "x", "Good", "good/../good", "..", ""}) {
    EXPECT_TRUE(store::removeTexture(data, id, std::nullopt).empty()) << id;
  }
  EXPECT_TRUE(fs::exists(data / "x_1080.vlx"));
  expectForeignSurvive();
  EXPECT_TRUE(fs::exists(store / "Elm_1080.vlx"));
}

TEST_F(StoreMaintenance, PruneRemovesWhatIsDueAndNeverAYoungWrite) {
  const store::PruneReport report = store::pruneStore(data, 2, now);
  std::set<std::string> removed;
  for (const store::RemoveRecord& record : report.records) {
    EXPECT_EQ(record.result, store::RemoveResult::removed) << record.fileName << " " << record.reason;
    removed.insert(record.fileName);
  }
  EXPECT_EQ(removed, (std::set<std::string>{"good_2160.vlx", "older_2160.vlx", "stray_1080.vlx", "damaged_1080.vlx",
                                            "short_1080.vlx", "magic_2160.vlx", "good_1080.vlx.0a1b2c3d"}));
  EXPECT_TRUE(fs::exists(store / "good_1080.vlx")) << "written an hour ago";
  EXPECT_TRUE(fs::exists(store / "older_2160.vlx.deadbeef"));
  expectForeignSurvive();

  // Zero days: every store file, still never the young temporary file.
  put("fresh_1080.vlx", storeBytes("new"), std::chrono::hours(0));
  const store::PruneReport all = store::pruneStore(data, 0, store::Clock::now());
  ASSERT_EQ(all.records.size(), 2u);
  EXPECT_FALSE(fs::exists(store / "good_1080.vlx"));
  EXPECT_FALSE(fs::exists(store / "fresh_1080.vlx"));
  EXPECT_TRUE(fs::exists(store / "older_2160.vlx.deadbeef"));
  expectForeignSurvive();

  // A huge number of days reaches past every file; nothing is that old.
  put("ancient_1080.vlx", storeBytes("old"), std::chrono::hours(24 * 365 * 50));
  EXPECT_TRUE(store::pruneStore(data, 4'000'000'000u, now).records.empty());
  EXPECT_TRUE(fs::exists(store / "ancient_1080.vlx"));
}

// A reader that has the file open reads it whole, whatever the removal does. On Linux the name
// goes and the reader keeps its bytes; on Windows the browser's and the effect's way of opening
// (no delete sharing) makes the system refuse the removal at once, and it is reported.
TEST_F(StoreMaintenance, RemovalNeverDisturbsAReaderAndARefusalIsReported) {
  const std::string bytes = storeBytes(std::string(1 << 20, 'p'));
  put("open_1080.vlx", bytes, std::chrono::hours(24 * 30));
  std::FILE* reader = vlv::os::openFile(store / "open_1080.vlx", "rb");
  ASSERT_NE(reader, nullptr);
  char first[4096];
  ASSERT_EQ(std::fread(first, 1, sizeof first, reader), sizeof first);

  const store::PruneReport report = store::pruneStore(data, 10, now);
  const store::RemoveRecord* record = nullptr;
  for (const auto& r : report.records) {
    if (r.fileName == "open_1080.vlx") record = &r;
  }
  ASSERT_NE(record, nullptr);
#if defined(_WIN32)
  EXPECT_EQ(record->result, store::RemoveResult::refused);
  EXPECT_EQ(record->reason, "in use by another program");
  EXPECT_TRUE(fs::exists(store / "open_1080.vlx"));
#else
  EXPECT_EQ(record->result, store::RemoveResult::removed);
  EXPECT_FALSE(fs::exists(store / "open_1080.vlx"));
#endif
  std::string rest(bytes.size(), '\0');
  rest.resize(std::fread(rest.data(), 1, rest.size(), reader));
  std::fclose(reader);
  EXPECT_TRUE(std::string(first, sizeof first) + rest == bytes) << "the reader's bytes changed";

  // Let go, it can be removed.
  const auto again = store::removeTexture(data, "open", 0);
#if defined(_WIN32)
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].result, store::RemoveResult::removed);
#else
  EXPECT_TRUE(again.empty());
#endif
  EXPECT_FALSE(fs::exists(store / "open_1080.vlx"));
}

TEST_F(StoreMaintenance, AFolderThatRefusesRemovalIsReportedForEachFile) {
  const std::set<std::string> before = namesLeft();
  std::vector<store::RemoveRecord> records;
  {
    testing_support::ReadOnlyFolder readOnly(store);
    if (!readOnly.effective()) GTEST_SKIP() << "this machine cannot make a folder refuse changes";
    records = store::pruneStore(data, 2, now).records;
  }
  ASSERT_EQ(records.size(), 7u);
  for (const store::RemoveRecord& record : records) {
    EXPECT_EQ(record.result, store::RemoveResult::refused) << record.fileName;
    EXPECT_FALSE(record.reason.empty());
  }
  EXPECT_EQ(namesLeft(), before);
}

#if !defined(_WIN32)
// Links are never followed out of the store, nor removed: neither one named like a store file nor
// one named like a stale temporary file, and their targets stay whole.
TEST_F(StoreMaintenance, LinksAreReportedAndLeftWithTheirTargets) {
  testing_support::TempFolder outside;
  writeBytes(outside / "precious", storeBytes(goodPayload));
  fs::create_symlink(outside / "precious", store / "link_1080.vlx");
  fs::create_symlink(outside / "precious", store / "link_1080.vlx.0a1b2c3d");
  fs::create_directory_symlink(outside.path(), store / "dir_2160.vlx");

  const store::StoreListing listing = store::listStore(data);
  std::map<std::string, std::string> ignored;
  for (const auto& item : listing.ignored) ignored[item.fileName] = item.kind;
  EXPECT_EQ(ignored["link_1080.vlx"], "link");
  EXPECT_EQ(ignored["link_1080.vlx.0a1b2c3d"], "link");
  EXPECT_EQ(ignored["dir_2160.vlx"], "link");
  for (const auto& entry : listing.files) EXPECT_NE(entry.fileName, "link_1080.vlx");

  store::pruneStore(data, 0, store::Clock::now() + std::chrono::hours(24 * 365));
  const auto records = store::removeTexture(data, "link", std::nullopt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, store::RemoveResult::notAFile);
  EXPECT_TRUE(fs::is_symlink(store / "link_1080.vlx"));
  EXPECT_TRUE(fs::is_symlink(store / "link_1080.vlx.0a1b2c3d"));
  EXPECT_EQ(readBytes(outside / "precious"), storeBytes(goodPayload));
  EXPECT_TRUE(fs::exists(outside / "precious"));
}
#endif

TEST(StoreFormatting, SizesAndTimes) {
  const std::vector<std::pair<std::uint64_t, const char*>> sizes = {
      {0, "0.0 MB"}, {52428, "0.0 MB"}, {52429, "0.1 MB"}, {12897485, "12.3 MB"}, {67108864 + 36, "64.0 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(store::formatMegabytes(bytes), text) << bytes;
  const auto time = std::chrono::file_clock::from_sys(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} +
                                                      std::chrono::hours(12) + std::chrono::minutes(34) +
                                                      std::chrono::seconds(56) + std::chrono::milliseconds(900));
  EXPECT_EQ(store::isoUtc(time), "2024-05-01T12:34:56Z");
}

}  // namespace
