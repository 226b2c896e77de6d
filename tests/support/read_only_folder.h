// A folder that refuses new entries for as long as the guard lives. Permissions alone do not stop
// root (CI runs as root), so on Linux the folder is also marked immutable when that is allowed.
// `effective()` says whether a new file really is refused here; a test skips its case otherwise.
#pragma once

#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace testing_support {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                              std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove, ignored);
    if (!refusesFiles()) immutable_ = setImmutable(true);
    effective_ = refusesFiles();
  }
  ~ReadOnlyFolder() {
    if (immutable_) setImmutable(false);
    std::error_code ignored;
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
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

  bool setImmutable(bool on) const {
#if defined(__linux__)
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

  std::filesystem::path folder_;
  bool immutable_ = false;
  bool effective_ = false;
};

}  // namespace testing_support
