// A folder that can be passed through but not listed (mode 0311) for as long as the guard lives.
// Root lists any folder, so on Linux the calling thread also gives up root's read and permission
// overrides while the guard lives; under Wine the mode is set on the folder's Unix side, and the
// runner (tools/wine/wine-run) starts Wine without root's override. `effective()` says whether
// listing really fails here; a test skips its case otherwise. Create and destroy the guard on the
// thread that lists.
#pragma once

#include <filesystem>
#include <system_error>

#include <string>

#include "tests/support/unix_side.h"

namespace testing_support {

class UnlistableFolder {
 public:
  explicit UnlistableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
#if defined(_WIN32)
    changed_ = runUnix("chmod 0311");
#else
    std::error_code ignored;
    std::filesystem::permissions(folder_, static_cast<std::filesystem::perms>(0311),
                                 std::filesystem::perm_options::replace, ignored);
    changed_ = !ignored;
#endif
#if defined(__linux__)
    if (lists()) lowered_ = setOverrides(false);
#endif
    effective_ = changed_ && !lists();
  }
  ~UnlistableFolder() {
#if defined(__linux__)
    if (lowered_) setOverrides(true);
#endif
#if defined(_WIN32)
    if (changed_) runUnix("chmod 0755");
#else
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
#endif
  }
  UnlistableFolder(const UnlistableFolder&) = delete;
  UnlistableFolder& operator=(const UnlistableFolder&) = delete;

  bool effective() const { return effective_; }

 private:
  bool lists() const {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec);
    return !ec;
  }

#if defined(_WIN32)
  // Run beside the folder, since Wine cannot start a process inside one it cannot list:
  // `command <folder name>`. False for a name that is not plain ASCII.
  bool runUnix(const std::string& command) const {
    std::string name;
    for (const wchar_t c : folder_.filename().wstring()) {
      if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_')) return false;
      name.push_back(static_cast<char>(c));
    }
    const std::string mark = unixCommandMark("velvra-unlist-done-");
    return runUnixCommand(command + " " + name, folder_.parent_path(), mark, folder_.parent_path() / mark);
  }
#endif

#if defined(__linux__)
  static bool setOverrides(bool on) { return setRootOverrides(on, {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}); }
  bool lowered_ = false;
#endif

  std::filesystem::path folder_;
  bool changed_ = false;
  bool effective_ = false;
};

}  // namespace testing_support
