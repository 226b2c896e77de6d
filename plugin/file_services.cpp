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

std::optional<std::string> readFileCapped(const std::filesystem::path& path, std::size_t maxBytes) {
  FileHandle file(os::openFile(path, "rb"));
  if (!file) return std::nullopt;
  if (!os::seekFile(file.get(), 0, SEEK_END)) return std::nullopt;
  const std::int64_t size = os::tellFile(file.get());
  if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes) return std::nullopt;
  if (!os::seekFile(file.get(), 0, SEEK_SET)) return std::nullopt;

  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return std::nullopt;
  }
  // A folder opens like an empty file on some systems; only the read tells it apart.
  if (bytes.empty() && std::fgetc(file.get()) == EOF && std::ferror(file.get())) return std::nullopt;
  return bytes;
}

std::string hexLower(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

std::filesystem::path atomicTempPath(const std::filesystem::path& target, const unsigned char random[4]) {
  std::filesystem::path temp = target;
  temp += "." + hexLower(random, 4);
  return temp;
}

namespace {

// How much is written between two requests to start writeback: a large file then reaches the
// device while it is still being written, and the sync in commit has little left to wait for.
constexpr std::uint64_t kWritebackStep = 8 << 20;

}  // namespace

bool AtomicFileWriter::open(const std::filesystem::path& target) {
  discard();
  unsigned char random[4] = {0, 0, 0, 0};
  if (!os::randomBytes(random, sizeof random)) {
    random[0] = random[1] = random[2] = random[3] = 0;
  }
  target_ = target;
  temp_ = atomicTempPath(target, random);
  failed_ = false;
  size_ = 0;
  writebackFrom_ = 0;
  file_ = os::openFile(temp_, "wb");
  if (file_ == nullptr) {
    discard();
    return false;
  }
  return true;
}

bool AtomicFileWriter::write(std::string_view bytes) {
  if (file_ == nullptr || failed_) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
    return false;
  }
  size_ += bytes.size();
  if (size_ - writebackFrom_ >= kWritebackStep) {
    if (std::fflush(file_) != 0) {
      failed_ = true;
      return false;
    }
    os::startWriteback(file_, writebackFrom_, size_ - writebackFrom_);
    writebackFrom_ = size_;
  }
  return true;
}

bool AtomicFileWriter::overwrite(std::uint64_t offset, std::string_view bytes) {
  if (file_ == nullptr || failed_) return false;
  if (offset > size_ || bytes.size() > size_ - offset) {
    failed_ = true;
    return false;
  }
  // Seeking flushes what stdio holds, so the bytes land on what was written before them.
  const bool ok = os::seekFile(file_, static_cast<std::int64_t>(offset), SEEK_SET) &&
                  (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) &&
                  os::seekFile(file_, 0, SEEK_END);
  failed_ = !ok;
  return ok;
}

bool AtomicFileWriter::commit() {
  if (file_ == nullptr) return false;
  bool ok = !failed_ && std::fflush(file_) == 0 && os::syncFile(file_);
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok || !os::replaceFile(temp_, target_)) {
    discard();
    return false;
  }
  temp_.clear();
  return true;
}

void AtomicFileWriter::discard() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temp_, ignored);
  }
  temp_.clear();
}

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
  AtomicFileWriter writer;
  return writer.open(path) && writer.write(bytes) && writer.commit();
}

void Sha256::Release::operator()(os::Sha256Context* context) const { os::sha256Release(context); }

Sha256::Sha256() : context_(os::sha256Start()), failed_(context_ == nullptr) {}

void Sha256::update(std::string_view bytes) {
  failed_ = failed_ || !os::sha256Add(context_.get(), bytes.data(), bytes.size());
}

bool Sha256::finish(std::uint8_t out[32]) {
  const bool ok = !failed_ && os::sha256Finish(context_.get(), out);
  failed_ = true;  // a finished context takes nothing more
  return ok;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  std::uint8_t digest[32];
  if (!hash.finish(digest)) return {};
  return hexLower(digest, sizeof digest);
}

}  // namespace vlv
