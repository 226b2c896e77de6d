// What the folder guards (read_only_folder.h, unlistable_folder.h) share: root's permission
// overrides in the calling thread on Linux, and a Unix command run from inside Wine.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace testing_support {

#if defined(__linux__)
// These capabilities in the calling thread's effective set (capabilities are per thread): lowered,
// they can be raised again from the permitted set. False when nothing changed.
inline bool setRootOverrides(bool on, std::initializer_list<unsigned> caps) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  bool changed = false;
  for (const unsigned cap : caps) {
    const unsigned bit = 1u << (cap % 32);
    auto& set = data[cap / 32];
    if (on ? !(set.permitted & bit) : !(set.effective & bit)) continue;
    set.effective = on ? (set.effective | bit) : (set.effective & ~bit);
    changed = true;
  }
  return changed && ::syscall(SYS_capset, &header, data) == 0;
}
#endif

#if defined(_WIN32)
// A Unix shell command run by Wine (it starts ELF programs given to CreateProcess) in the working
// folder; false on Windows itself or when it did not run. Wine's handle of such a process cannot
// be waited for, so the command ends by leaving a mark: markFromWorking names it from the working
// folder, markPath from here (only plain names in the command, so non-ASCII folders work).
inline bool runUnixCommand(const std::string& command, const std::filesystem::path& working,
                           const std::string& markFromWorking, const std::filesystem::path& markPath) {
  if (!GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")) return false;
  const std::string shell = "Z:\\bin\\sh -c \"" + command + "; : > " + markFromWorking + "\"";
  std::wstring line(shell.begin(), shell.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, working.c_str(), &startup,
                      &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::error_code ec;
  for (int waited = 0; !std::filesystem::exists(markPath, ec); waited += 5) {
    if (waited > 60'000) return false;
    Sleep(5);
  }
  std::filesystem::remove(markPath, ec);
  return true;
}

// A fresh name for a command's mark.
inline std::string unixCommandMark(const char* prefix) {
  static int runs = 0;
  return std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs);
}
#endif

}  // namespace testing_support
