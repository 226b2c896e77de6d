// A folder that refuses new entries for as long as the guard lives. Permissions alone do not stop
// root (CI runs as root): on Linux the calling thread also gives up root's permission override
// while the guard lives, and the folder is marked immutable where that is still needed and
// allowed. Under Wine the same is done to the folder's Unix side by Unix tools started from here;
// the runner (tools/wine/wine-run) starts Wine without root's override.
// `effective()` says whether a new file really is refused here; a test skips its case otherwise.
// Create and destroy the guard on the thread that does the refused writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/unix_side.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace testing_support {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
#if defined(_WIN32)
    unix_ = runUnix("chmod a-w .");
#else
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                              std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove, ignored);
#endif
#if defined(__linux__)
    if (!refusesFiles()) overrideLowered_ = setOverride(false);
#endif
    if (!refusesFiles()) immutable_ = setImmutable(true);
    effective_ = refusesFiles();
  }
  ~ReadOnlyFolder() {
    if (immutable_) setImmutable(false);
#if defined(__linux__)
    if (overrideLowered_) setOverride(true);
#endif
#if defined(_WIN32)
    if (unix_) runUnix("chmod u+w .");
#else
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
#endif
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool effective() const { return effective_; }

 private:
  bool refusesFiles() const {
    const std::filesystem::path probe = folder_ / "write-probe";
    { std::ofstream out(probe, std::ios::binary); }
    std::error_code ec;
    if (!std::filesystem::exists(probe, ec)) return true;
    std::filesystem::remove(probe, ec);
    return false;
  }

#if defined(_WIN32)
  // A Unix command run in the folder; only the folder's own name is non-ASCII, so it goes in as
  // the working folder, not as an argument, and the mark is left beside it.
  bool runUnix(const std::string& command) const {
    const std::string mark = unixCommandMark("velvra-unix-done-");
    return runUnixCommand(command, folder_, "../" + mark, folder_.parent_path() / mark);
  }
#endif

  bool setImmutable(bool on) const {
#if defined(_WIN32)
    return runUnix(on ? "chattr +i ." : "chattr -i .");
#elif defined(__linux__)
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
#else
    (void)on;
    return false;
#endif
  }

#if defined(__linux__)
  static bool setOverride(bool on) { return setRootOverrides(on, {CAP_DAC_OVERRIDE}); }
  bool overrideLowered_ = false;
#endif

  std::filesystem::path folder_;
  bool unix_ = false;
  bool immutable_ = false;
  bool effective_ = false;
};

}  // namespace testing_support
