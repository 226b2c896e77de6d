// The velvra-store tool as a user runs it: a process over a real data folder (named with accents,
// passed with --data, or the user's own through a sandbox), judged by its exit code, its output
// and what is left in the store.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "plugin/data_folder.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_process.h"
#include "velvra_version.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::readBytes;
using testing_support::writeBytes;

// Gives every test a fresh temporary data folder with two store files of one texture, a foreign
// text file and a catalog, which the test may alter before starting the tool. Tests go through
// runHere to work on that folder, or through run when the arguments themselves, or the lack of
// --data, are the subject. The exit codes expected throughout are 0 for success, 1 when a file is
// broken, not found or cannot be removed, and 2 for refused arguments.
class StoreTool : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(store);
    writeBytes(store / "oak_1080.vlx", vlv::buildStoreFile("oak payload"));
    writeBytes(store / "oak_2160.vlx", vlv::buildStoreFile("oak payload, larger"));
    writeBytes(store / "notes.txt", "mine");
    // The 1080 entry carries the hash of the stored payload, so that file is current. The 4k entry
    // gives the right size, 19 bytes, but the hash of other content, so only a hash comparison can
    // tell that oak_2160.vlx is outdated. Tests that count outdated files rely on this pair.
    writeBytes(data / "catalog.json",
               R"({"textures": [{"id": "oak", "name": "Roble", "qualities": {
                   "1080": {"size": 11, "width": 4, "height": 4, "sha256": ")" +
                   vlv::sha256Hex("oak payload") + R"("},
                   "4k": {"size": 19, "width": 8, "height": 8, "sha256": ")" +
                   vlv::sha256Hex("a newer oak") + R"("}}}]})");
  }

  // Adds nothing to the arguments, so a test can leave out --data, repeat it or put it last.
  testing_support::Outcome run(std::vector<fs::path> args) {
    return testing_support::runTool(testing_support::toolPath("velvra-store"), args, temp.path());
  }
  // Puts --data and the folder ahead of the command. The list is taken by value, so the caller's
  // own is not changed.
  testing_support::Outcome runHere(std::vector<fs::path> args) {
    args.insert(args.begin(), {"--data", data});
    return run(args);
  }

  // The order of these members matters: data is built from temp and store from data, and members
  // are initialised in the order of declaration. The folder name contains spaces, so it must reach
  // the tool as one argument.
  testing_support::TempFolder temp;
  fs::path data = temp / u8"datos de Velvra";
  fs::path store = data / "cache";
};

TEST_F(StoreTool, WrongArgumentsAreExitTwoWithUsageAndTouchNothing) {
  // Bait for the "../x" case: joined to the store folder, that id with "_1080.vlx" appended would
  // name this very file, one level above the store.
  writeBytes(data / "x_1080.vlx", "beside the store");
  // Besides unknown words, these cover options that are valid but belong to another command
  // (--quality with list, --older-than with remove), ids and qualities in a form that is not
  // accepted, ages that are negative, fractional, empty or too large, a repeated --data and a data
  // folder that does not exist.
  const std::vector<std::vector<fs::path>> cases = {
      {},
      {"--data", data},
      {"--data", data, "tidy"},
      {"--data", data, "list", "extra"},
      {"--data", data, "list", "--all"},
      {"--data", data, "list", "--quality", "4k"},
      {"--data", data, "prune", "--json", "--older-than", "1"},
      {"--data", data, "remove"},
      {"--data", data, "remove", "../x"},
      {"--data", data, "remove", "Oak"},
      {"--data", data, "remove", "oak", "elm"},
      {"--data", data, "remove", "oak", "--quality", "2160p"},
      {"--data", data, "remove", "oak", "--older-than", "1"},
      {"--data", data, "prune"},
      {"--data", data, "prune", "--older-than"},
      {"--data", data, "prune", "--older-than", "-1"},
      {"--data", data, "prune", "--older-than", "1.5"},
      {"--data", data, "prune", "--older-than", ""},
      {"--data", data, "prune", "--older-than", "99999999999"},
      {"--data", data, "--data", data, "list"},
      {"--data", temp / "no existe", "list"},
      {"--data"},
  };
  for (const auto& args : cases) {
    std::string words;
    for (const auto& arg : args) words += testing_support::utf8(arg.u8string()) + " ";
    SCOPED_TRACE(words);
    const auto outcome = run(args);
    EXPECT_EQ(outcome.exitCode, 2);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(outcome.errorText.rfind("velvra-store: ", 0), 0u) << outcome.errorText;
    EXPECT_NE(outcome.errorText.find("usage: velvra-store"), std::string::npos);
    EXPECT_EQ(outcome.outputText, "");
  }
  // Checked once after all the cases: a file removed or left behind by any of them would change
  // this list.
  EXPECT_EQ(testing_support::entryNames(store), (std::vector<std::string>{"notes.txt", "oak_1080.vlx", "oak_2160.vlx"}));
  EXPECT_EQ(readBytes(data / "x_1080.vlx"), "beside the store");
}

TEST_F(StoreTool, HelpAndVersion) {
  const auto help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.outputText.rfind("usage: velvra-store", 0), 0u) << help.outputText;
  // Asks for the version next to a command and without --data: the version is printed and the
  // command is not carried out.
  const auto version = run({"list", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.outputText, std::string("velvra-store ") + vlv::version + "\n");
}

TEST_F(StoreTool, ListAndVerifyAsJsonAndAsLines) {
  auto outcome = runHere({"list", "--json"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.errorText;
  // With exceptions turned off, bad JSON gives a discarded value instead of throwing, so the next
  // assertion fails and shows the raw output.
  const auto listing = nlohmann::json::parse(outcome.outputText, nullptr, false);
  ASSERT_TRUE(listing.is_object()) << outcome.outputText;
  EXPECT_EQ(listing["count"], 2);
  EXPECT_EQ(listing["catalog"], true);
  // Each store file is a 36-byte header plus its payload: 36 + 11 and 36 + 19 make 102 bytes,
  // which the text form below rounds to 0.0 MB.
  EXPECT_EQ(listing["totalSize"], 2 * 36 + 11 + 19);
  EXPECT_EQ(listing["files"][0]["file"], "oak_1080.vlx");
  EXPECT_EQ(listing["files"][0]["name"], "Roble");
  // The quality is reported in its display form, although the file name says 2160 and the catalog
  // key is a lower-case 4k.
  EXPECT_EQ(listing["files"][1]["quality"], "4K");
  // The time of writing differs from run to run, so only the length of its text is checked.
  EXPECT_EQ(listing["files"][1]["written"].get<std::string>().size(), 20u);
  EXPECT_TRUE(listing["unfinished"].empty());

  outcome = runHere({"list"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.errorText;
  EXPECT_NE(outcome.outputText.find("2 store files, 0.0 MB"), std::string::npos) << outcome.outputText;
  EXPECT_NE(outcome.outputText.find("Roble"), std::string::npos) << outcome.outputText;

  // Outdated is not broken: exit 0.
  outcome = runHere({"verify"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.outputText << outcome.errorText;
  EXPECT_NE(outcome.outputText.find("2 checked, 0 broken, 1 outdated"), std::string::npos) << outcome.outputText;

  // One byte of the payload changed: broken, exit 1, in both forms.
  std::string bytes = readBytes(store / "oak_1080.vlx");
  // Flips the lowest bit of the last payload byte, turning the final "d" into "e". The length
  // stays the same, so a size check alone would miss it.
  bytes.back() ^= 1;
  writeBytes(store / "oak_1080.vlx", bytes);
  outcome = runHere({"verify", "--json"});
  EXPECT_EQ(outcome.exitCode, 1);
  const auto report = nlohmann::json::parse(outcome.outputText, nullptr, false);
  ASSERT_TRUE(report.is_object()) << outcome.outputText;
  EXPECT_EQ(report["broken"], 1);
  EXPECT_EQ(report["files"][0]["state"], "damaged");
  EXPECT_EQ(report["files"][0]["broken"], true);
  // The other file is still only outdated and is not counted in the broken total of 1.
  EXPECT_EQ(report["files"][1]["catalogMatch"], "outdated");
  outcome = runHere({"verify"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.outputText.find("BROKEN"), std::string::npos) << outcome.outputText;
}

// Nothing the tool reads may hold it: a catalog.json that is no file is no catalog, and a store
// file is never opened unless it is one.
TEST_F(StoreTool, EntriesThatAreNoFileAreNoCatalogAndNoStoreFile) {
  for (const testing_support::Hostile kind : testing_support::hostileKinds) {
    SCOPED_TRACE(testing_support::hostileName(kind));
    // Both entries are made anew for each kind and last for one pass of the loop, so the catalog
    // and the extra store name are of the same kind while the tool runs.
    const testing_support::HostileEntry catalog(kind, data / "catalog.json");
    const testing_support::HostileEntry elm(kind, store / "elm_1080.vlx");
    if (!catalog.made() || !elm.made()) {
      GTEST_SKIP() << "this machine cannot make a " << testing_support::hostileName(kind);
    }
    for (const char* command : {"list", "verify"}) {
      const auto outcome = runHere({command});
      // Exit 0 from verify also shows that the odd entry is not counted as a broken store file,
      // which would give 1.
      EXPECT_EQ(outcome.exitCode, 0) << command << ": " << outcome.outputText << outcome.errorText;
      EXPECT_NE(outcome.outputText.find("(no readable catalog.json"), std::string::npos) << outcome.outputText;
      EXPECT_NE(outcome.outputText.find("oak_2160.vlx"), std::string::npos) << outcome.outputText;
    }
  }
}

// A right header over a sparse payload of gigabytes: broken, said so, and never read whole.
TEST_F(StoreTool, StoreFileTooLargeForAnyTextureIsBroken) {
  // Keeps only the header of a valid file; the next line stretches it to 4 GiB + 1 byte, or
  // 4294967297. Cut to 32 bits that size would be 1, so the tool must handle it in a wider type.
  writeBytes(store / "elm_1080.vlx", vlv::buildStoreFile("elm").substr(0, vlv::storeHeaderSize));
  ASSERT_TRUE(testing_support::makeSparse(store / "elm_1080.vlx", (4ull << 30) + 1));
  auto outcome = runHere({"verify"});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.outputText << outcome.errorText;
  EXPECT_NE(outcome.outputText.find("elm_1080.vlx"), std::string::npos) << outcome.outputText;
  EXPECT_NE(outcome.outputText.find("BROKEN: too large to be a store file"), std::string::npos) << outcome.outputText;
  // The three are elm, too large; oak_1080, intact; and oak_2160, outdated but not broken.
  EXPECT_NE(outcome.outputText.find("3 checked, 1 broken, 1 outdated"), std::string::npos) << outcome.outputText;
  outcome = runHere({"verify", "--json"});
  EXPECT_EQ(outcome.exitCode, 1);
  const auto report = nlohmann::json::parse(outcome.outputText, nullptr, false);
  ASSERT_TRUE(report.is_object()) << outcome.outputText;
  // The elm file comes before both oak files in the report, hence index 0.
  EXPECT_EQ(report["files"][0]["file"], "elm_1080.vlx");
  EXPECT_EQ(report["files"][0]["state"], "tooLarge");
  EXPECT_EQ(report["files"][0]["broken"], true);
}

TEST_F(StoreTool, RemoveAndPruneReportWhatWentAndWhatDidNot) {
  auto outcome = runHere({"remove", "oak", "--quality", "4k"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errorText;
  EXPECT_EQ(outcome.outputText, "removed oak_2160.vlx (0.0 MB)\n");
  // Nothing of that quality is left: said, and exit 1.
  outcome = runHere({"remove", "oak", "--quality", "4K"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.errorText, "velvra-store: no store file of oak in 4K\n");

  // The file was written moments ago, so its time is set back 8 days to pass the limit of 7. The
  // larger file is already gone, which leaves one to prune.
  fs::last_write_time(store / "oak_1080.vlx", fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  outcome = runHere({"prune", "--older-than", "7"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errorText;
  EXPECT_EQ(outcome.outputText, "removed oak_1080.vlx (0.0 MB)\n1 removed, 0.0 MB freed\n");
  // Removing and pruning leave alone a file in the store folder that is not a store file.
  EXPECT_EQ(testing_support::entryNames(store), std::vector<std::string>{"notes.txt"});
}

TEST_F(StoreTool, WithoutDataTheUsersOwnDataFolderIsUsed) {
  // Must exist before cacheFolder is called, so that the path it returns lies in the sandbox and
  // not in the real user's data.
  testing_support::DataFolderSandbox sandbox;
  const fs::path own = vlv::cacheFolder();
  writeBytes(own / "elm_2160.vlx", vlv::buildStoreFile("elm"));
  const auto outcome = run({"list", "--json"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.errorText;
  const auto listing = nlohmann::json::parse(outcome.outputText, nullptr, false);
  ASSERT_TRUE(listing.is_object()) << outcome.outputText;
  // The fixture's folder holds two store files and a catalog, so one file and no catalog show that
  // the tool looked in the sandbox.
  EXPECT_EQ(listing["count"], 1);
  EXPECT_EQ(listing["files"][0]["file"], "elm_2160.vlx");
  EXPECT_EQ(listing["catalog"], false);
}

#if defined(_WIN32)
// A store file the effect holds open without delete sharing: the tool reports it at once and goes
// on with the rest; it does not wait for the file to be let go.
TEST_F(StoreTool, AFileHeldOpenIsReportedNotWaitedFor) {
  const fs::path held = store / "oak_1080.vlx";
  // Sharing for reading and writing but not for deletion means that others can still open the
  // file, while Windows refuses to delete it until this handle is closed.
  HANDLE lock = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  // An age of 0 days takes in files just written, so both are candidates: one goes, the held one
  // is reported, and the partial failure gives exit 1.
  auto outcome = runHere({"prune", "--older-than", "0"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.errorText, "velvra-store: could not remove oak_1080.vlx: in use by another program\n");
  EXPECT_EQ(outcome.outputText, "removed oak_2160.vlx (0.0 MB)\n1 removed, 0.0 MB freed, 1 could not be removed\n");
  outcome = runHere({"remove", "oak"});
  EXPECT_EQ(outcome.exitCode, 1);
  // The handle must be closed before the last remove, which is expected to succeed. In between,
  // the contents are compared to show that the two failed attempts left the file whole.
  CloseHandle(lock);
  EXPECT_EQ(readBytes(held), vlv::buildStoreFile("oak payload"));
  EXPECT_EQ(runHere({"remove", "oak"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(held));
}
#endif

}  // namespace
