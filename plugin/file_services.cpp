/*
 * Reads whole files under a size cap, replaces files through a temporary neighbour, and checks
 * texture ids. Both read overloads share one template, and hexLower serves the digest text as well
 * as the temporary names. No state is kept between calls; failures come back as false, nullopt or
 * empty text.
 */
#include "file_services.h"

#include <memory>
#include <cstdint>
#include <system_error>

#include "os.h"

namespace vlv {

bool isValidTextureId(std::string_view text) {
  if (text.size() < 2 || text.size() > 63) return false;
  for (char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return false;
  }
  return text.front() != '_';
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

namespace {

// Bytes is any resizable byte container. It may hold partial data after a failure, so the callers
// discard it.
template <class Bytes>
bool readCapped(const std::filesystem::path& path, std::size_t maxBytes, Bytes& bytes) {
  FileHandle file(os::openFile(path, "rb"));
  if (!file) return false;
  if (!os::seekFile(file.get(), 0, SEEK_END)) return false;
  const std::int64_t size = os::tellFile(file.get());
  // The cap is checked before the resize, so an oversized file never costs its memory.
  if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes) return false;
  if (!os::seekFile(file.get(), 0, SEEK_SET)) return false;

  bytes.resize(static_cast<std::size_t>(size));
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
  // A folder opens like an empty file on some systems; only the read tells it apart.
  return !(bytes.empty() && std::fgetc(file.get()) == EOF && std::ferror(file.get()));
}

}  // namespace

std::optional<std::string> readFileCapped(const std::filesystem::path& path, std::size_t maxBytes) {
  std::string bytes;
  if (!readCapped(path, maxBytes, bytes)) return std::nullopt;
  return bytes;
}

bool readFileCapped(const std::filesystem::path& path, std::size_t maxBytes, std::vector<std::uint8_t>& out) {
  out.clear();
  if (readCapped(path, maxBytes, out)) return true;
  out.clear();
  return false;
}

std::string hexLower(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0x0a becomes "0a".
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

std::filesystem::path atomicTempPath(const std::filesystem::path& target, const unsigned char random[4]) {
  std::filesystem::path temp = target;
  // Appends to the file name, so "lang" becomes "lang.0a1b2c3d" in the same folder, which lets the
  // final move be a plain rename.
  temp += "." + hexLower(random, 4);
  return temp;
}

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, WriteSync sync) {
  return writeFileAtomic(path, {bytes}, sync);
}

bool writeFileAtomic(const std::filesystem::path& path, std::initializer_list<std::string_view> parts, WriteSync sync) {
  unsigned char random[4] = {0, 0, 0, 0};
  if (!os::randomBytes(random, sizeof random)) {
    // Without random bytes the write still goes ahead, with the suffix ".00000000".
    random[0] = random[1] = random[2] = random[3] = 0;
  }
  const std::filesystem::path temp = atomicTempPath(path, random);

  auto discard = [&temp] {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
  };

  std::FILE* file = os::openFile(temp, "wb");
  if (!file) return discard();
  bool written = true;
  for (const std::string_view part : parts) {
    // After the first failure the remaining parts are skipped; an empty part writes nothing and
    // its pointer is not touched.
    written = written && (part.empty() || std::fwrite(part.data(), 1, part.size(), file) == part.size());
  }
  // The flush must come before the sync, which covers only what has left the stdio buffer.
  written = written && std::fflush(file) == 0 && (sync == WriteSync::cache || os::syncFile(file));
  // Closes even after a failed write, so the handle is released before the file is removed or
  // moved. A failed close also counts as a failed write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return discard();

  if (!os::replaceFile(temp, path)) return discard();
  return true;
}

std::string sha256Hex(std::string_view bytes) {
  std::uint8_t digest[32];
  if (!os::sha256(bytes.data(), bytes.size(), digest)) return {};
  return hexLower(digest, sizeof digest);
}

}  // namespace vlv
