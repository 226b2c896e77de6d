// Windows: CNG for SHA-256 and random bytes, MoveFileExW, the local app-data known folder and
// the user's default interface language, the native address wait.
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <synchapi.h>

#include <share.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "os.h"

// mingw-w64 10 lacks the CNG pseudo-handles.
#ifndef BCRYPT_SHA256_ALG_HANDLE
#define BCRYPT_SHA256_ALG_HANDLE reinterpret_cast<BCRYPT_ALG_HANDLE>(0x00000041)
#endif

namespace vlv::os {

bool sha256(const void* data, std::size_t size, std::uint8_t out[32]) {
  if (size > std::numeric_limits<ULONG>::max()) return false;
  const NTSTATUS status = BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0,
                                     static_cast<PUCHAR>(const_cast<void*>(data)),
                                     static_cast<ULONG>(size), out, 32);
  return BCRYPT_SUCCESS(status);
}

bool randomBytes(void* out, std::size_t size) {
  if (size > std::numeric_limits<ULONG>::max()) return false;
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

Sha256::Sha256() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  failed_ = !BCRYPT_SUCCESS(BCryptCreateHash(BCRYPT_SHA256_ALG_HANDLE, &hash, nullptr, 0, nullptr, 0, 0));
  state_ = failed_ ? nullptr : hash;
}

Sha256::~Sha256() {
  if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

bool Sha256::add(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (!failed_ && size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
    failed_ = !BCRYPT_SUCCESS(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_),
                                             const_cast<PUCHAR>(bytes), piece, 0));
    bytes += piece;
    size -= piece;
  }
  return !failed_;
}

bool Sha256::finish(std::uint8_t out[32]) {
  failed_ = failed_ || !BCRYPT_SUCCESS(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), out, 32, 0));
  const bool ok = !failed_;
  failed_ = true;
  return ok;
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  // _wfsopen with _SH_DENYNO: other processes may read and write meanwhile.
  if (mode[0] == 'w') return _wfsopen(path.c_str(), L"wb", _SH_DENYNO);
  // The same sharing for reads. Without backup semantics a folder does not open; what does open
  // must be a disk file: Wine opens a Unix FIFO at once as a pipe and a device as a character
  // file, whose reads would wait or never end.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (!file) _close(fd);
  return file;
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0;
}

std::int64_t tellFile(std::FILE* file) { return _ftelli64(file); }

bool syncFile(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE || FlushFileBuffers(handle) == 0) return false;
  if (auto observe = afterSync.load(std::memory_order_relaxed)) observe();
  return true;
}

bool replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  // An indexer or antivirus may hold the target open for a moment: retry for about 250 ms.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      return true;
    }
    const DWORD error = GetLastError();
    const bool transient = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                           error == ERROR_ACCESS_DENIED;
    if (!transient || attempt == 10) return false;
    Sleep(25);
  }
}

std::filesystem::path localDataBase() {
  PWSTR folder = nullptr;
  std::filesystem::path base;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) base = folder;
  CoTaskMemFree(folder);
  return base;
}

bool interfaceLanguageIsSpanish() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_SPANISH;
}

namespace {

unsigned __stdcall detachedThreadMain(void* argument) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return 0;
}

}  // namespace

// A CRT thread rather than std::thread: the program under Wine on two loaded cores was seen to
// crash in std::thread's start routine, which the mingw-w64 thread library had handed a null
// argument; detached threads started this way do not go through that library.
bool startDetachedThread(const std::function<void()>& work) {
  auto copy = std::make_unique<std::function<void()>>(work);
  const std::uintptr_t thread = _beginthreadex(nullptr, 0, detachedThreadMain, copy.get(), 0, nullptr);
  if (thread == 0) return false;
  copy.release();
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

// The native address wait. libstdc++'s own std::atomic wait on this target goes through a shared
// table of mutexes and condition variables whose waiter tests the value outside the mutex, so a
// notify that falls between the test and the sleep is lost; the pool was seen to hang on it.
void waitWhileEqual(const std::atomic<std::uint32_t>& value, std::uint32_t expected,
                    std::chrono::milliseconds timeout) {
  const auto count = timeout.count() > 0 ? timeout.count() : 0;
  WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&value), &expected, sizeof expected,
                static_cast<DWORD>(count < 0x7fffffff ? count : 0x7fffffff));
}

void wakeAll(const std::atomic<std::uint32_t>& value) {
  WakeByAddressAll(const_cast<std::atomic<std::uint32_t>*>(&value));
}

}  // namespace vlv::os
