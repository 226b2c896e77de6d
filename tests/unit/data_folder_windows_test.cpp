// Windows: the data folder lies in the local app-data known folder, and the interface language
// comes from the user's default UI language. The language test reads what the test run expects
// from VELVRA_EXPECT_SPANISH_UI, set beside the locale Wine is started with (LC_ALL: Wine takes
// the language from it even where that locale is not installed; LANG alone would need it).
#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin/data_folder.h"
#include "plugin/os.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/temp_folder.h"

TEST(DataFolderWindows, InsideLocalAppData) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(std::filesystem::equivalent(vlv::dataFolder().parent_path(), local));
  EXPECT_TRUE(vlv::dataFolder().is_absolute());
}

// Also what the program starts in: without a word in the lang file the interface language
// decides; a word there decides whatever it is.
TEST(DataFolderWindows, InterfaceLanguage) {
  const char* expected = std::getenv("VELVRA_EXPECT_SPANISH_UI");
  if (!expected) GTEST_SKIP() << "run without an expected interface language";
  const bool spanish = std::string(expected) == "1";
  EXPECT_EQ(vlv::os::interfaceLanguageIsSpanish(), spanish);

  testing_support::DataFolderSandbox sandbox;
  EXPECT_EQ(vlv::readLanguage(), spanish) << "no lang file";
  testing_support::writeBytes(vlv::langFilePath(), " \r\n");
  EXPECT_EQ(vlv::readLanguage(), spanish) << "a lang file without a word";
  testing_support::writeBytes(vlv::langFilePath(), spanish ? "en" : "es");
  EXPECT_EQ(vlv::readLanguage(), !spanish) << "the file's word wins";
}
