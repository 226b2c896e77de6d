// Small file services and the texture id rule, shared by every part that touches files or names
// a texture. Safe on any thread; a writer or a hash object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vlv {

namespace os {
struct Sha256Context;
}

// 2 to 63 bytes of a-z, 0-9 and '_', not starting with '_'. Ids obeying this rule go into
// service paths and file names without escaping.
bool isValidTextureId(std::string_view text);

// The whole file, or nothing when it is missing, unreadable, larger than maxBytes or read short.
std::optional<std::string> readFileCapped(const std::filesystem::path& path, std::size_t maxBytes);

// A file written piece by piece into a temporary file beside the target (atomicTempPath), which
// commit moves over the target once its bytes are on the device, so no reader ever sees a
// partial file. Until then the old target is untouched; a writer that is not committed, or whose
// commit fails, removes its temporary file. Only a crash can leave one behind.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter() { discard(); }

  // Creates the temporary file for this target (an earlier one of this writer is discarded).
  bool open(const std::filesystem::path& target);
  // Appends the bytes. After any failure this and every later call fail until the next open.
  bool write(std::string_view bytes);
  // Replaces bytes already written, from offset on; the next write still appends.
  bool overwrite(std::uint64_t offset, std::string_view bytes);
  // Flushes and syncs the temporary file, closes it and moves it over the target.
  bool commit();
  // Removes the temporary file, if any.
  void discard();

  bool isOpen() const { return file_ != nullptr; }

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t writebackFrom_ = 0;  // where the bytes not yet handed to the device start
};

// The bytes as the whole content of path, through an AtomicFileWriter.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// SHA-256 of bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The digest of everything given; false when the platform failed at any point. Once only.
  bool finish(std::uint8_t out[32]);

 private:
  struct Release {
    void operator()(os::Sha256Context* context) const;
  };
  std::unique_ptr<os::Sha256Context, Release> context_;
  bool failed_ = false;
};

// Lower-case hexadecimal SHA-256, or empty text when it cannot be computed.
std::string sha256Hex(std::string_view bytes);

// Lower-case hexadecimal form of raw bytes, two digits per byte.
std::string hexLower(const unsigned char* bytes, std::size_t size);

// The name of the temporary file an AtomicFileWriter uses for these four random bytes.
std::filesystem::path atomicTempPath(const std::filesystem::path& target, const unsigned char random[4]);

}  // namespace vlv
