// Linux: where the data folder goes and which locale variables pick the interface language.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/data_folder.h"
#include "plugin/os.h"
#include "tests/support/data_folder_sandbox.h"
#include "tests/support/temp_folder.h"

namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class EnvScope {
 public:
  // Call before the code under test reads the variable. The old value is recorded first, and a
  // null value unsets the name, which is not the same as setting it to "".
  void set(const char* name, const char* value) {
    // The value is copied into a string because the pointer from getenv may not survive the setenv
    // or unsetenv below.
    if (const char* old = std::getenv(name)) saved_.emplace_back(name, std::string(old));
    else saved_.emplace_back(name, std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvScope() {
    // Newest first, so a name set twice ends at its oldest value. With LANG at "en_US", clearing
    // it and then setting "es" saves "en_US" and then nullopt; undoing in forward order would
    // leave LANG unset.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  // One entry per set call, in call order; nullopt means the variable did not exist, while an
  // empty string means it existed but was empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(DataFolderLinux, XdgDataHomeThenHome) {
  testing_support::TempFolder dir;
  // These strings must outlive the table, which keeps only their c_str pointers.
  const std::string xdg = (dir / "xdg").string();
  const std::string home = (dir / "home").string();
  struct Case {
    const char* xdg;
    const char* home;
    std::filesystem::path expected;
  };
  // An unset, empty or relative XDG_DATA_HOME falls through to HOME; with neither set, the result
  // is a relative path.
  const Case cases[] = {
      {xdg.c_str(), home.c_str(), dir / "xdg" / "Velvra"},
      {nullptr, home.c_str(), dir / "home" / ".local" / "share" / "Velvra"},
      {"", home.c_str(), dir / "home" / ".local" / "share" / "Velvra"},
      {"relative/xdg", home.c_str(), dir / "home" / ".local" / "share" / "Velvra"},
      {nullptr, nullptr, "Velvra"},
  };
  for (const Case& c : cases) {
    EnvScope env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // the relative fall-back lands in the test folder
    EXPECT_EQ(vlv::dataFolder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    // The folder must exist after the call, not just be named.
    EXPECT_TRUE(std::filesystem::is_directory(c.expected.is_absolute() ? c.expected : dir / c.expected));
    std::filesystem::current_path(cwd);
  }
}

TEST(DataFolderLinux, InterfaceLanguageFromLocaleVariables) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    bool spanish;
  };
  // The first non-empty variable decides, in the order LC_ALL, LC_MESSAGES, LANG. So "C" in LC_ALL
  // beats two Spanish values, and "eu_ES" shows that an "ES" region alone does not count.
  const Case cases[] = {
      {nullptr, nullptr, "es_MX.UTF-8", true},   {nullptr, nullptr, "es", true},
      {nullptr, nullptr, "en_US.UTF-8", false},  {nullptr, nullptr, nullptr, false},
      {"en_GB.UTF-8", nullptr, "es_ES.UTF-8", false}, {nullptr, "es_AR", "en_US", true},
      {"", "", "es_ES", true},                    {"C", "es_ES", "es_ES", false},
      {nullptr, nullptr, "eu_ES", false},
  };
  for (const Case& c : cases) {
    EnvScope env;
    env.set("LC_ALL", c.lcAll);
    env.set("LC_MESSAGES", c.lcMessages);
    env.set("LANG", c.lang);
    EXPECT_EQ(vlv::os::interfaceLanguageIsSpanish(), c.spanish)
        << (c.lcAll ? c.lcAll : "-") << ' ' << (c.lcMessages ? c.lcMessages : "-") << ' '
        << (c.lang ? c.lang : "-");
  }
}

// Without a word in the lang file the locale decides; a word there decides whatever the locale.
TEST(DataFolderLinux, LanguageWithoutLangFileFollowsTheLocale) {
  testing_support::DataFolderSandbox sandbox;
  struct Case {
    const char* variable;
    const char* value;
    bool spanish;
  };
  const Case cases[] = {
      {"LANG", "es_ES.UTF-8", true},
      {"LC_ALL", "es_MX.UTF-8", true},
      {"LC_MESSAGES", "es_AR", true},
      {"LANG", "en_US.UTF-8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    EnvScope env;
    // All three are cleared so that a locale inherited from the machine cannot outrank the one
    // under test.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) env.set(name, nullptr);
    env.set(c.variable, c.value);
    // Drops the file written by the previous case; removing a missing file is not an error.
    std::filesystem::remove(vlv::langFilePath());
    EXPECT_EQ(vlv::readLanguage(), c.spanish) << "no lang file";
    testing_support::writeBytes(vlv::langFilePath(), " \n");
    EXPECT_EQ(vlv::readLanguage(), c.spanish) << "a lang file without a word";
    // The word is the opposite of the locale's language, so a pass cannot come from the locale.
    testing_support::writeBytes(vlv::langFilePath(), c.spanish ? "en" : "es");
    EXPECT_EQ(vlv::readLanguage(), !c.spanish) << "the file's word wins";
  }
}
