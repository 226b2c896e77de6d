// The local store of downloaded textures, shared with the effect: one file per texture and
// quality in the "cache" folder of the data folder. The file names and the layout are the
// contract with the effect:
//   <id>_1080.vlx (quality 0) or <id>_2160.vlx (quality 1)
//   "VLX1" | 32 raw bytes: SHA-256 of the payload | payload (the texture file as served)
// A temporary store file is the store name followed by "." and more (see atomicTempPath).
// Nothing here keeps state; every function may run on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vlv {

inline constexpr std::size_t storeHeaderSize = 36;

// The store folder, created with its parents when missing (a failure shows in later opens).
std::filesystem::path cacheFolder();

// Empty for an id that fails the texture id rule or a quality other than 0 and 1: such a pair
// never names a file.
std::filesystem::path storePath(std::string_view id, int quality);

// The store file's name within the store folder, empty where storePath is.
std::string storeFileName(std::string_view id, int quality);

// The digest recorded in the store file's header as 64 lower-case hexadecimal characters; empty
// when there is no such file, it is shorter than the header, or its magic is not "VLX1".
std::string storedDigest(std::string_view id, int quality);
// The same for the store file at this path, for a caller that has resolved the folder already.
std::string storedDigestAt(const std::filesystem::path& path);

// Present when the header's digest equals the expected one byte for byte. Only the header is
// read: a payload damaged after it still counts, and rehashing 64 MiB per check is what the
// header exists to avoid.
bool isStored(std::string_view id, int quality, std::string_view expectedSha256);

// The bytes of a store file holding the payload. Empty when the digest cannot be computed, which
// a caller must treat as a failed write: a header without a digest would never match.
std::string buildStoreFile(std::string_view payload);

// The header that opens the store file of a payload with this raw SHA-256. With the payload
// after it, the same bytes as buildStoreFile, for a caller that has already hashed the payload.
std::string storeFileHeader(const std::uint8_t payloadSha256[32]);

// The id and quality a store file's name stands for ("<id>_1080.vlx" or "<id>_2160.vlx" with an id
// that passes the id rule); false for every other name, which is not a store file.
bool parseStoreFileName(std::string_view name, std::string& id, int& quality);

// A store file judged as the effect judges it before use: the whole payload hashed and held
// against the header's digest.
enum class StoreFileState {
  intact,      // "VLX1", and the payload's SHA-256 is the header's
  missing,     // no such file
  unreadable,  // there, but it could not be read whole
  notStore,    // shorter than the header, or its magic is not "VLX1"
  damaged,     // the payload's SHA-256 differs from the header's
  tooLarge,    // "VLX1", but a payload over maxStorePayload: no download writes one
};
struct StoreFileCheck {
  StoreFileState state = StoreFileState::missing;
  std::string headerDigest;  // lower-case hex, when the header was read
  std::uint64_t payloadSize = 0;  // for tooLarge, the size found, not a hashed one
};
// The payload is hashed in pieces of storeReadPiece bytes, so memory stays small whatever the
// file's size; a payload over maxStorePayload is not hashed at all.
StoreFileCheck checkStoreFile(const std::filesystem::path& path);

// The largest payload a download can store: the catalog's largest texture size (64 MiB) plus the
// 4096 bytes a download may bring beyond the size its catalog entry gives.
inline constexpr std::uint64_t maxStorePayload = 64ull * 1024 * 1024 + 4096;
inline constexpr std::size_t storeReadPiece = 1 << 20;

// How long a temporary store file is left alone: younger, it may belong to a write in progress,
// here or in another running instance.
inline constexpr std::chrono::hours staleTempAge{1};

// Deletes temporary files that interrupted store writes left behind: names containing ".vlx."
// (but not ending in ".vlx"), last written more than staleTempAge ago, in the store folder itself.
// Folders are left alone. Every error is ignored.
void cleanStaleTempFiles();

}  // namespace vlv
