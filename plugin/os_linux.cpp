// Linux: OpenSSL libcrypto for SHA-256 and random bytes, rename(2), XDG data folder, locale
// variables for the interface language.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <linux/futex.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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
  // Success needs both the library's return value of 1 and a reported length of exactly 32 bytes,
  // the size of out.
  return EVP_Digest(data, size, out, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

bool randomBytes(void* out, std::size_t size) {
  // RAND_bytes takes its count as an int, so a larger size is refused here instead of being cut by
  // the cast.
  if (size > INT_MAX) return false;
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

Sha256::Sha256() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // A failure is only remembered: with a null context failed_ is already true, so add and finish
  // stop at their first test and never pass the null on.
  failed_ = !context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1;
  state_ = context;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

bool Sha256::add(const void* data, std::size_t size) {
  failed_ = failed_ || EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1;
  return !failed_;
}

bool Sha256::finish(std::uint8_t out[32]) {
  unsigned int length = 0;
  failed_ = failed_ || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), out, &length) != 1 || length != 32;
  const bool ok = !failed_;
  // Marks the object as spent even after success, so a later add or finish returns false without
  // touching the finalized context.
  failed_ = true;
  return ok;
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  if (mode[0] == 'w') return std::fopen(path.c_str(), mode);
  // Non-blocking, so a FIFO without a writer cannot hold the open; the type is judged on what
  // was opened, not on the name, which may change in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // Set after close, which could overwrite errno itself.
    errno = EINVAL;
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Clears only the non-blocking bit and keeps the other status flags as they were.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed here or it
  // leaks.
  if (!file) ::close(fd);
  return file;
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t tellFile(std::FILE* file) { return static_cast<std::int64_t>(ftello(file)); }

bool syncFile(std::FILE* file) {
  // fsync covers only what the kernel already holds, so the caller has to fflush the stream first.
  if (fsync(fileno(file)) != 0) return false;
  if (auto observe = afterSync.load(std::memory_order_relaxed)) observe();
  return true;
}

bool replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  // rename fails across file systems, so source and target must be on the same one.
  return std::rename(source.c_str(), target.c_str()) == 0;
}

namespace {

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
    // The first variable that is set and not empty decides alone: LC_ALL=en_US.UTF-8 with
    // LANG=es_ES.UTF-8 gives false.
    if (const char* value = nonEmptyEnv(name)) return std::string_view(value).starts_with("es");
  }
  return false;
}

bool startDetachedThread(const std::function<void()>& work) {
  try {
    // std::thread takes its own copy of work, so the caller's object may go away at once.
    std::thread(work).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The futex calls below pass the atomic's address as a plain 32-bit word, which needs this size
// and no hidden lock.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void waitWhileEqual(const std::atomic<std::uint32_t>& value, std::uint32_t expected,
                    std::chrono::milliseconds timeout) {
  const auto count = timeout.count() > 0 ? timeout.count() : 0;
  // 1500 ms becomes 1 s and 500,000,000 ns; a negative timeout has become 0 above, as the kernel
  // rejects negative times.
  timespec relative{static_cast<std::time_t>(count / 1000), static_cast<long>(count % 1000) * 1'000'000L};
  // The kernel compares value with expected and goes to sleep as one step with respect to wakes.
  // The result is ignored because callers test their condition again.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&value), FUTEX_WAIT_PRIVATE, expected, &relative,
          nullptr, 0);
}

void wakeAll(const std::atomic<std::uint32_t>& value) {
  // Change value before calling this, or a woken thread finds it still equal and sleeps again.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
          0);
}

}  // namespace vlv::os
