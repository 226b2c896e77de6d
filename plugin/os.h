// The operating-system services that plugin/ needs, one implementation per platform
// (os_linux.cpp, os_windows.cpp). Nothing here holds product rules; callers decide what
// a failure means.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace vlv::os {

// SHA-256 of the bytes in one call; false when the platform cannot compute it.
bool sha256(const void* data, std::size_t size, std::uint8_t out[32]);

// SHA-256 of bytes given piece by piece, so a large file is hashed without holding it whole.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  bool add(const void* data, std::size_t size);
  // False when the platform failed at any step; the hash cannot be added to afterwards.
  bool finish(std::uint8_t out[32]);

 private:
  void* state_ = nullptr;
  bool failed_ = false;
};

// Bytes from the system's preferred random generator; false when it fails.
bool randomBytes(void* out, std::size_t size);

// Opens a file as raw bytes without denying other processes access. mode is "rb" or "wb".
// "rb" opens only a regular file, and never waits: a FIFO, a device or a folder gives nullptr,
// as a missing file does.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Seek/tell with 64-bit offsets.
bool seekFile(std::FILE* file, std::int64_t offset, int origin);
std::int64_t tellFile(std::FILE* file);

// Pushes written data to the storage device, so a rename after it never exposes an empty file.
bool syncFile(std::FILE* file);

// Called after each successful syncFile, before its caller goes on, so the tests can see what is
// on the disk at that moment (the rename must not have happened yet). The program never sets it.
inline std::atomic<void (*)()> afterSync{nullptr};

// Moves source over target in one step, replacing an existing target.
bool replaceFile(const std::filesystem::path& source, const std::filesystem::path& target);

// The user's local application-data base folder; empty when the system does not give one.
std::filesystem::path localDataBase();

// True when the user's interface language is Spanish.
bool interfaceLanguageIsSpanish();

// Runs a copy of the work on a new thread that nobody waits for; false when the system gives no
// thread, and the work has not run.
bool startDetachedThread(const std::function<void()>& work);

// The system's own wait on an address (futex, WaitOnAddress): sleeps while value holds expected,
// at most for timeout, and may return early for no reason, so callers test their condition again.
// wakeAll wakes every thread sleeping on value. No waiter table in between, so no wake-up can be
// lost between a waiter's test and its sleep.
void waitWhileEqual(const std::atomic<std::uint32_t>& value, std::uint32_t expected,
                    std::chrono::milliseconds timeout);
void wakeAll(const std::atomic<std::uint32_t>& value);

}  // namespace vlv::os
