// Linux: OpenSSL libcrypto for SHA-256 and random bytes, rename(2), XDG data folder, locale
// variables for the interface language.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "os.h"

namespace vlv::os {

bool sha256(const void* data, std::size_t size, std::uint8_t out[32]) {
  unsigned int length = 0;
  return EVP_Digest(data, size, out, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

bool randomBytes(void* out, std::size_t size) {
  // RAND_bytes takes its length as an int, so a larger size is refused instead of being cut by the
  // cast.
  if (size > INT_MAX) return false;
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t tellFile(std::FILE* file) { return static_cast<std::int64_t>(ftello(file)); }

bool syncFile(std::FILE* file) {
  // fsync sees only data the kernel already has, so the caller must flush the stream first.
  if (fsync(fileno(file)) != 0) return false;
  if (auto observe = afterSync.load(std::memory_order_relaxed)) observe();
  return true;
}

bool replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  // rename replaces the target in one step but fails across file systems, so both paths must be on
  // the same one.
  return std::rename(source.c_str(), target.c_str()) == 0;
}

namespace {

// Treats a variable set to empty text like one that is not set.
const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path localDataBase() {
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  if (const char* home = nonEmptyEnv("HOME")) return std::filesystem::path(home) / ".local" / "share";
  return {};
}

bool interfaceLanguageIsSpanish() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first non-empty variable decides alone: LC_ALL=en_US with LANG=es_ES gives false, and
    // "es_MX.UTF-8" gives true.
    if (const char* value = nonEmptyEnv(name)) return std::string_view(value).starts_with("es");
  }
  return false;
}

bool startDetachedThread(const std::function<void()>& work) {
  try {
    // The thread owns its copy of work, so the caller's object may go away at once.
    std::thread(work).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The futex calls below treat the atomic as a plain 32-bit word, which holds only if it has no
// extra bytes or lock.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void waitWhileEqual(const std::atomic<std::uint32_t>& value, std::uint32_t expected,
                    std::chrono::milliseconds timeout) {
  // A negative timeout becomes 0. 1500 ms splits into 1 s and 500,000,000 ns, keeping the
  // nanoseconds below one second.
  const auto count = timeout.count() > 0 ? timeout.count() : 0;
  timespec relative{static_cast<std::time_t>(count / 1000), static_cast<long>(count % 1000) * 1'000'000L};
  // The kernel compares value with expected as it queues the thread, so a change made just before
  // returns at once. The result is ignored because callers test again after any return. The
  // private form works only between threads of one process and must match the one in wakeAll.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&value), FUTEX_WAIT_PRIVATE, expected, &relative,
          nullptr, 0);
}

// Store the new value before calling this; otherwise a woken thread finds the old one and sleeps
// again.
void wakeAll(const std::atomic<std::uint32_t>& value) {
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
          0);
}

}  // namespace vlv::os
