#include "plugin/data_folder.h"

#include <gtest/gtest.h>

#include "plugin/os.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/hostile_files.h"
#include "tests/support/sync_watch.h"
#include "tests/support/temp_folder.h"

using testing_support::DataFolderSandbox;
using testing_support::readBytes;
using testing_support::writeBytes;

TEST(LangFile, FirstWordRule) {
  struct Case {
    const char* text;
    const char* word;
  };
  // Case and region suffix are kept: "ES" and "es-ES" come back as they stand. Text made of blanks
  // alone gives an empty word.
  const Case cases[] = {
      {"es", "es"},       {"es\n", "es"},      {"  \t es", "es"}, {"\r\nes en", "es"},
      {"ES", "ES"},       {"es-ES", "es-ES"},  {"", ""},          {" \n\t ", ""},
      {"en", "en"},       {"fr\nes", "fr"},
  };
  for (const Case& c : cases) EXPECT_EQ(vlv::firstWord(c.text), c.word) << '"' << c.text << '"';
}

TEST(LangFile, FileDecidesOverInterfaceLanguage) {
  DataFolderSandbox sandbox;
  struct Case {
    const char* content;
    bool spanish;
  };
  // A word other than exactly "es" means not Spanish. In "xx es" the second word is not looked at.
  const Case cases[] = {{"es", true},  {"es\n", true}, {"   es", true}, {"ES", false},
                        {"es-ES", false}, {"en", false}, {"espanol", false}, {"xx es", false}};
  for (const Case& c : cases) {
    writeBytes(vlv::langFilePath(), c.content);
    EXPECT_EQ(vlv::readLanguage(), c.spanish) << '"' << c.content << '"';
  }
}

TEST(LangFile, MissingOrWordlessFileFallsBackToInterfaceLanguage) {
  DataFolderSandbox sandbox;
  // Asked of the machine the test runs on, so the expectations hold on a Spanish system too.
  const bool interface = vlv::os::interfaceLanguageIsSpanish();
  EXPECT_EQ(vlv::readLanguage(), interface);
  for (const char* content : {"", "  \n "}) {
    writeBytes(vlv::langFilePath(), content);
    EXPECT_EQ(vlv::readLanguage(), interface) << '"' << content << '"';
  }
  // Only the first word is read: a word after a long run of blanks does not count.
  writeBytes(vlv::langFilePath(), std::string(10000, ' ') + (interface ? "en" : "es"));
  // The file holds the opposite language, so reading that far would flip the result.
  EXPECT_EQ(vlv::readLanguage(), interface);
}

// Read before the window opens: a FIFO in its place would hold the start for ever.
TEST(LangFile, EntryThatIsNoFileIsNoFile) {
  DataFolderSandbox sandbox;
  const bool interface = vlv::os::interfaceLanguageIsSpanish();
  for (const testing_support::Hostile kind : testing_support::hostileKinds) {
    SCOPED_TRACE(testing_support::hostileName(kind));
    const testing_support::HostileEntry entry(kind, vlv::langFilePath());
    if (!entry.made()) GTEST_SKIP() << "this machine cannot make a " << testing_support::hostileName(kind);
    EXPECT_EQ(vlv::readLanguage(), interface);
  }
}

TEST(LangFile, WriteStoresTwoBytesAndReplacesWhole) {
  DataFolderSandbox sandbox;
  // Longer than the new content: a write in place would leave the tail of this line behind "es".
  writeBytes(vlv::langFilePath(), "english, and a long line after it\n");
  {
    // Synced before the rename: at the sync the old file still stands.
    const testing_support::SyncWatch watch(vlv::langFilePath());
    ASSERT_TRUE(vlv::writeLanguageFile(true));
    EXPECT_EQ(watch.atEachSync(), (std::vector<std::optional<std::string>>{"english, and a long line after it\n"}));
  }
  EXPECT_EQ(readBytes(vlv::langFilePath()), "es");
  EXPECT_TRUE(vlv::readLanguage());
  ASSERT_TRUE(vlv::writeLanguageFile(false));
  EXPECT_EQ(readBytes(vlv::langFilePath()), "en");
  EXPECT_FALSE(vlv::readLanguage());
  EXPECT_EQ(testing_support::entryNames(vlv::dataFolder()), std::vector<std::string>{"lang"});
}

TEST(DataFolder, CreatedUnderTheBase) {
  DataFolderSandbox sandbox;
  const auto folder = vlv::dataFolder();
  EXPECT_EQ(folder.filename(), "Velvra");
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(vlv::langFilePath(), folder / "lang");
}
