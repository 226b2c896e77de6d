// Windows: the data folder lies in the local app-data known folder, and the interface language
// comes from the user's default UI language. The language test reads what the test run expects
// from VELVRA_EXPECT_SPANISH_UI, set beside the locale the run was started with.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plugin/data_folder.h"
#include "plugin/os.h"

TEST(DataFolderWindows, InsideLocalAppData) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(std::filesystem::equivalent(vlv::dataFolder().parent_path(), local));
  EXPECT_TRUE(vlv::dataFolder().is_absolute());
}

TEST(DataFolderWindows, InterfaceLanguage) {
  const char* expected = std::getenv("VELVRA_EXPECT_SPANISH_UI");
  if (!expected) GTEST_SKIP() << "run without an expected interface language";
  EXPECT_EQ(vlv::os::interfaceLanguageIsSpanish(), std::string(expected) == "1");
}
