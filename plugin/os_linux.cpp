// Linux: OpenSSL libcrypto for SHA-256 and random bytes, sync_file_range(2), rename(2), XDG data
// folder, locale variables for the interface language.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "os.h"

namespace vlv::os {

struct Sha256Context {
  EVP_MD_CTX* digest;
};

Sha256Context* sha256Start() {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  if (digest == nullptr) return nullptr;
  if (EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(digest);
    return nullptr;
  }
  return new Sha256Context{digest};
}

bool sha256Add(Sha256Context* context, const void* data, std::size_t size) {
  return EVP_DigestUpdate(context->digest, data, size) == 1;
}

bool sha256Finish(Sha256Context* context, std::uint8_t out[32]) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(context->digest, out, &length) == 1 && length == 32;
}

void sha256Release(Sha256Context* context) {
  if (context == nullptr) return;
  EVP_MD_CTX_free(context->digest);
  delete context;
}

bool randomBytes(void* out, std::size_t size) {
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

bool syncFile(std::FILE* file) { return fsync(fileno(file)) == 0; }

void startWriteback(std::FILE* file, std::uint64_t offset, std::uint64_t size) {
  sync_file_range(fileno(file), static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

bool replaceFile(const std::filesystem::path& source, const std::filesystem::path& target) {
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
    if (const char* value = nonEmptyEnv(name)) return std::string_view(value).starts_with("es");
  }
  return false;
}

}  // namespace vlv::os
