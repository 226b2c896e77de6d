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

// Puts that kind of entry at path (an existing file there goes first); false when this machine
// cannot make it (Windows itself has neither FIFOs nor /dev/zero). The name must be ASCII.
inline bool makeHostile(Hostile kind, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (kind == Hostile::folder) return std::filesystem::create_directory(path, ec);
#if defined(_WIN32)
  const std::string name = path.filename().string();
  const std::string command = kind == Hostile::fifo ? "mkfifo " + name : "ln -s /dev/zero " + name;
  const std::string mark = unixCommandMark("hostile-");
  return runUnixCommand(command, path.parent_path(), mark, path.parent_path() / mark);
#else
  if (kind == Hostile::fifo) return ::mkfifo(path.c_str(), 0600) == 0;
  std::filesystem::create_symlink("/dev/zero", path, ec);
  return !ec;
#endif
}

// A sparse file of this size: no disk taken, every byte past what is written reads as zero.
inline bool makeSparse(const std::filesystem::path& path, std::uintmax_t size) {
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  return !ec;
}

}  // namespace testing_support
