// A folder that can be passed through but not listed (mode 0311) for as long as the guard lives.
// Root lists any folder, so on Linux the calling thread also gives up root's read and permission
// overrides while the guard lives; under Wine the mode is set on the folder's Unix side, and the
// runner (tools/wine/wine-run) starts Wine without root's override. `effective()` says whether
// listing really fails here; a test skips its case otherwise. Create and destroy the guard on the
// thread that lists.
#pragma once

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include <string>
#elif defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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
  // As ReadOnlyFolder::runUnix, but run beside the folder, since Wine cannot start a process
  // inside one it cannot list: `command <folder name>`, ending with a mark beside the folder.
  // False on Windows itself, for a name that is not plain ASCII, or when it did not run.
  bool runUnix(const std::string& command) const {
    if (!GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")) return false;
    std::string name;
    for (const wchar_t c : folder_.filename().wstring()) {
      if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_')) return false;
      name.push_back(static_cast<char>(c));
    }
    static int runs = 0;
    const std::string mark = "velvra-unlist-done-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs);
    const std::string shell = "Z:\\bin\\sh -c \"" + command + " " + name + "; : > " + mark + "\"";
    std::wstring line(shell.begin(), shell.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.parent_path().c_str(),
                        &startup, &process)) {
      return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::filesystem::path done = folder_.parent_path() / mark;
    std::error_code ec;
    for (int waited = 0; !std::filesystem::exists(done, ec); waited += 5) {
      if (waited > 60'000) return false;
      Sleep(5);
    }
    std::filesystem::remove(done, ec);
    return true;
  }
#endif

#if defined(__linux__)
  // CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in the calling thread's effective set: lowered, they
  // can be raised again from the permitted set. False when nothing changed.
  static bool setOverrides(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    bool changed = false;
    for (const unsigned cap : {unsigned{CAP_DAC_OVERRIDE}, unsigned{CAP_DAC_READ_SEARCH}}) {
      const unsigned bit = 1u << (cap % 32);
      auto& set = data[cap / 32];
      if (on ? !(set.permitted & bit) : !(set.effective & bit)) continue;
      set.effective = on ? (set.effective | bit) : (set.effective & ~bit);
      changed = true;
    }
    return changed && ::syscall(SYS_capset, &header, data) == 0;
  }
  bool lowered_ = false;
#endif

  std::filesystem::path folder_;
  bool changed_ = false;
  bool effective_ = false;
};

}  // namespace testing_support
