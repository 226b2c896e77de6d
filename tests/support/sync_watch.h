// What one file holds at each device sync while the watch lives: a durable write must sync its
// temporary file before the rename, so at its sync the target still holds what it held before.
// Built on os::afterSync; one watch at a time.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/file_services.h"
#include "plugin/os.h"

namespace testing_support {

class SyncWatch {
 public:
  explicit SyncWatch(std::filesystem::path target) {
    std::lock_guard lock(mutex());
    watched() = std::move(target);
    seen().clear();
    vlv::os::afterSync.store(&observe);
  }
  ~SyncWatch() { vlv::os::afterSync.store(nullptr); }
  SyncWatch(const SyncWatch&) = delete;
  SyncWatch& operator=(const SyncWatch&) = delete;

  // The target's bytes at each sync so far, in order (nullopt: it did not exist).
  std::vector<std::optional<std::string>> atEachSync() const {
    std::lock_guard lock(mutex());
    return seen();
  }

 private:
  static void observe() {
    std::lock_guard lock(mutex());
    seen().push_back(vlv::readFileCapped(watched(), 1 << 30));
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::filesystem::path& watched() {
    static std::filesystem::path p;
    return p;
  }
  static std::vector<std::optional<std::string>>& seen() {
    static std::vector<std::optional<std::string>> s;
    return s;
  }
};

}  // namespace testing_support
