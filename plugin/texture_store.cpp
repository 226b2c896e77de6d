/*
 * Names, builds, checks and tidies up the files of an on-disk texture cache. An id and quality
 * pass through storeFileName, whose empty result for a refused pair carries on through storePath
 * and the lookups built on it. Reading has two depths: isStored trusts the digest recorded in the
 * header, while checkStoreFile hashes the payload too. Writing to disk is left to the caller, who
 * receives the bytes or just the header. The functions share no variables, only the folder, so a
 * file may change between two calls.
 */
#include "texture_store.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "data_folder.h"
#include "file_services.h"
#include "os.h"

namespace vlv {

namespace {

constexpr char magic[4] = {'V', 'L', 'X', '1'};

// Copied byte by byte because u8string holds char8_t; the name stays UTF-8 whatever the system's
// code page.
std::string utf8Name(const std::filesystem::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

// From the last dot to the end; "." and ".." and names without a dot have none.
std::string_view extensionOf(std::string_view name) {
  // Tested first because the search for the last dot would return "." for both. A name such as
  // "a.vlx.7" gives ".7".
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

std::filesystem::path cacheFolder() {
  const std::filesystem::path folder = dataFolder() / "cache";
  // The error_code form does not throw, so the path comes back even when the folder could not be
  // made.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::string storeFileName(std::string_view id, int quality) {
  if (!isValidTextureId(id) || (quality != 0 && quality != 1)) return {};
  std::string name(id);
  name += quality == 0 ? "_1080.vlx" : "_2160.vlx";
  return name;
}

std::filesystem::path storePath(std::string_view id, int quality) {
  const std::string name = storeFileName(id, quality);
  // Without this, a refused pair would yield the cache folder itself as its path.
  if (name.empty()) return {};
  return cacheFolder() / name;
}

std::string storedDigest(std::string_view id, int quality) {
  const std::filesystem::path path = storePath(id, quality);
  if (path.empty()) return {};
  return storedDigestAt(path);
}

std::string storedDigestAt(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(os::openFile(path, "rb"), &std::fclose);
  if (!file) return {};
  // Only the header is wanted: no stream buffer to fill with the payload after it.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  unsigned char header[storeHeaderSize];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return {};
  if (std::memcmp(header, magic, sizeof magic) != 0) return {};
  // 36 header bytes less 4 of magic leave 32, so 64 characters.
  return hexLower(header + sizeof magic, sizeof header - sizeof magic);
}

bool isStored(std::string_view id, int quality, std::string_view expectedSha256) {
  const std::string digest = storedDigest(id, quality);
  // The empty test matters: a missing file would otherwise match an empty expected digest. The
  // comparison is case-sensitive.
  return !digest.empty() && digest == expectedSha256;
}

std::string storeFileHeader(const std::uint8_t payloadSha256[32]) {
  // The length is passed because the magic has no terminating zero.
  std::string header(magic, sizeof magic);
  header.append(reinterpret_cast<const char*>(payloadSha256), storeHeaderSize - sizeof magic);
  return header;
}

std::string buildStoreFile(std::string_view payload) {
  std::uint8_t digest[32];
  if (!os::sha256(payload.data(), payload.size(), digest)) return {};
  std::string bytes = storeFileHeader(digest);
  bytes.reserve(storeHeaderSize + payload.size());
  bytes.append(payload);
  return bytes;
}

bool parseStoreFileName(std::string_view name, std::string& id, int& quality) {
  constexpr std::string_view hd = "_1080.vlx", uhd = "_2160.vlx";
  // Both endings are 9 characters long, so one length serves for either; a name of 9 or fewer has
  // no room for an id.
  if (name.size() <= hd.size()) return false;
  const std::string_view tail = name.substr(name.size() - hd.size());
  const int q = tail == hd ? 0 : tail == uhd ? 1 : -1;
  const std::string_view stem = name.substr(0, name.size() - hd.size());
  if (q < 0 || !isValidTextureId(stem)) return false;
  // Written only after every check has passed, so a refused name leaves both outputs untouched.
  id.assign(stem);
  quality = q;
  return true;
}

StoreFileCheck checkStoreFile(const std::filesystem::path& path) {
  StoreFileCheck check;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return check;
  // From here each early return reports unreadable unless a more exact state is set first.
  check.state = StoreFileState::unreadable;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(os::openFile(path, "rb"), &std::fclose);
  if (!file) return check;
  // Read in pieces into our own buffer: no stream buffer beside it.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  if (!os::seekFile(file.get(), 0, SEEK_END)) return check;
  const std::int64_t size = os::tellFile(file.get());
  if (size < 0 || !os::seekFile(file.get(), 0, SEEK_SET)) return check;

  unsigned char header[storeHeaderSize];
  const std::size_t got = std::fread(header, 1, sizeof header, file.get());
  if (got != sizeof header) {
    // A short read means either a read error, which stays unreadable, or a file that really is
    // under 36 bytes.
    if (std::ferror(file.get())) return check;
    check.state = StoreFileState::notStore;
    return check;
  }
  if (std::memcmp(header, magic, sizeof magic) != 0) {
    check.state = StoreFileState::notStore;
    return check;
  }
  check.headerDigest = hexLower(header + sizeof magic, sizeof header - sizeof magic);
  const auto tooLarge = [&check](std::uint64_t payload) {
    check.state = StoreFileState::tooLarge;
    check.payloadSize = payload;
    return check;
  };
  // A size of 1036 gives 1000. The min keeps the unsigned subtraction from wrapping if the file
  // was shorter when measured.
  const std::uint64_t statedPayload = static_cast<std::uint64_t>(size) - std::min<std::uint64_t>(size, storeHeaderSize);
  if (statedPayload > maxStorePayload) return tooLarge(statedPayload);

  os::Sha256 hash;
  std::vector<std::uint8_t> buffer(storeReadPiece);
  std::uint64_t payload = 0;
  for (;;) {
    const std::size_t piece = std::fread(buffer.data(), 1, buffer.size(), file.get());
    // Zero comes at the end of the file and on an error alike; ferror after the loop tells them
    // apart.
    if (piece == 0) break;
    payload += piece;
    // Grown since its size was taken: judged on what it holds now.
    if (payload > maxStorePayload) return tooLarge(payload);
    if (!hash.add(buffer.data(), piece)) return check;
  }
  if (std::ferror(file.get())) return check;
  std::uint8_t digest[32];
  if (!hash.finish(digest)) return check;
  check.payloadSize = payload;
  check.state = std::memcmp(digest, header + sizeof magic, sizeof digest) == 0 ? StoreFileState::intact
                                                                             : StoreFileState::damaged;
  return check;
}

void cleanStaleTempFiles() {
  const std::filesystem::path folder = cacheFolder();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  const auto cutoff = std::filesystem::file_time_type::clock::now() - staleTempAge;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::filesystem::directory_entry& entry = *it;
    std::error_code statusError;
    const auto written = entry.last_write_time(statusError);
    // Has its own error code, so one entry that vanishes or cannot be queried is skipped without
    // ending the scan.
    if (statusError) continue;
    const std::string name = utf8Name(entry.path());
    // Finished store files end here, whatever their age.
    if (extensionOf(name) == ".vlx") continue;
    if (name.size() < 5 || name.find(".vlx.") == std::string::npos) continue;
    if (written >= cutoff) continue;
    // Store writes only ever leave files; a folder of that name is someone else's.
    const auto type = entry.symlink_status(statusError).type();
    // symlink_status looks at a link itself, so a link to a folder is not taken for a folder, and
    // remove deletes the link alone.
    if (statusError || type == std::filesystem::file_type::directory) continue;
    std::filesystem::remove(entry.path(), statusError);
  }
}

}  // namespace vlv
