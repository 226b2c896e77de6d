// Entries that stand where a reader expects a plain file: a FIFO nobody writes to (an open or a
// read that waits forever), a folder, and a link to a device that never ends. Made with the
// system's own calls on Linux and from the Unix side under Wine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include "tests/support/unix_side.h"
#else
#include <sys/stat.h>
#endif

namespace testing_support {

enum class Hostile { fifo, folder, deviceLink };
inline constexpr Hostile hostileKinds[] = {Hostile::fifo, Hostile::folder, Hostile::deviceLink};

inline const char* hostileName(Hostile kind) {
  switch (kind) {
    case Hostile::fifo: return "FIFO";
    case Hostile::folder: return "folder";
    case Hostile::deviceLink: return "link to /dev/zero";
  }
  return "?";
}

// Removes what is at path, an entry of any kind. Windows' runtime sees no FIFO under Wine (and
// loops for ever removing a folder that holds one), so there the Unix side removes it.
inline void removeEntry(const std::filesystem::path& path) {
  std::error_code ec;
#if defined(_WIN32)
  const std::string mark = unixCommandMark("hostile-");
  if (runUnixCommand("rm -rf " + path.filename().string(), path.parent_path(), mark, path.parent_path() / mark)) {
    return;
  }
#endif
  std::filesystem::remove_all(path, ec);
}

// That kind of entry at path (an ASCII name) for the scope's life, in place of what was there.
// made() is false when this machine cannot make it: Windows itself has neither FIFOs nor
// /dev/zero.
class HostileEntry {
 public:
  HostileEntry(Hostile kind, std::filesystem::path path) : path_(std::move(path)) {
    removeEntry(path_);
    std::error_code ec;
    if (kind == Hostile::folder) {
      made_ = std::filesystem::create_directory(path_, ec);
      return;
    }
#if defined(_WIN32)
    const std::string name = path_.filename().string();
    const std::string command = kind == Hostile::fifo ? "mkfifo " + name : "ln -s /dev/zero " + name;
    const std::string mark = unixCommandMark("hostile-");
    made_ = runUnixCommand(command, path_.parent_path(), mark, path_.parent_path() / mark);
#else
    if (kind == Hostile::fifo) {
      made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    } else {
      std::filesystem::create_symlink("/dev/zero", path_, ec);
      made_ = !ec;
    }
#endif
  }
  ~HostileEntry() { removeEntry(path_); }
  HostileEntry(const HostileEntry&) = delete;
  HostileEntry& operator=(const HostileEntry&) = delete;

  bool made() const { return made_; }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

// A sparse file of this size: no disk taken, every byte past what is written reads as zero. Wine
// refuses a size past the disk's free space, sparse or not: the tests keep to a few GiB.
inline bool makeSparse(const std::filesystem::path& path, std::uintmax_t size) {
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  return !ec;
}

}  // namespace testing_support
