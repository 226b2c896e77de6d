// Windows: CNG for SHA-256 and random bytes, FlushFileBuffers, MoveFileExW, the local app-data known folder and
// the user's default interface language.
#include <windows.h>
#include <bcrypt.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <share.h>

#include <cstdio>
#include <limits>

#include "os.h"

// mingw-w64 10 lacks the CNG pseudo-handles.
#ifndef BCRYPT_SHA256_ALG_HANDLE
#define BCRYPT_SHA256_ALG_HANDLE reinterpret_cast<BCRYPT_ALG_HANDLE>(0x00000041)
#endif

namespace vlv::os {

struct Sha256Context {
  BCRYPT_HASH_HANDLE hash;
};

Sha256Context* sha256Start() {
  // No object buffer: CNG keeps the hash state itself.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(BCRYPT_SHA256_ALG_HANDLE, &hash, nullptr, 0, nullptr, 0, 0))) return nullptr;
  return new Sha256Context{hash};
}

bool sha256Add(Sha256Context* context, const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  // BCryptHashData takes a ULONG count: larger pieces go in several calls.
  constexpr std::size_t most = std::numeric_limits<ULONG>::max();
  do {
    const auto piece = static_cast<ULONG>(size < most ? size : most);
    if (!BCRYPT_SUCCESS(BCryptHashData(context->hash, bytes, piece, 0))) return false;
    bytes += piece;
    size -= piece;
  } while (size > 0);
  return true;
}

bool sha256Finish(Sha256Context* context, std::uint8_t out[32]) {
  return BCRYPT_SUCCESS(BCryptFinishHash(context->hash, out, 32, 0));
}

void sha256Release(Sha256Context* context) {
  if (context == nullptr) return;
  BCryptDestroyHash(context->hash);
  delete context;
}

bool randomBytes(void* out, std::size_t size) {
  if (size > std::numeric_limits<ULONG>::max()) return false;
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode) {
  // _wfsopen with _SH_DENYNO: other processes may read and write meanwhile.
  const wchar_t* wideMode = mode[0] == 'w' ? L"wb" : L"rb";
  return _wfsopen(path.c_str(), wideMode, _SH_DENYNO);
}

bool seekFile(std::FILE* file, std::int64_t offset, int origin) {
  return _fseeki64(file, offset, origin) == 0;
}

std::int64_t tellFile(std::FILE* file) { return _ftelli64(file); }

bool syncFile(std::FILE* file) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

void startWriteback(std::FILE*, std::uint64_t, std::uint64_t) {}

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

}  // namespace vlv::os
