// The user's upkeep of the local texture store: what is in it, whether each file is whole and still
// the catalog's version, and removing files on request or by age. Plain records out; the
// velvra-store program only formats them.
//
// What counts as what, in the store folder (<data folder>/cache), never recursing:
//   store file       a plain file named "<id>_1080.vlx" or "<id>_2160.vlx" (vlv::parseStoreFileName)
//   unfinished file  a plain file named like a store file followed by "." and more: the temporary
//                    file of a store write, in progress or left by one that was interrupted
//   ignored          an entry with either kind of name that is not a plain file (a folder, a
//                    link, a device): reported, never read, never followed, never removed
// Every other entry is someone else's and is not looked at.
//
// Removal deletes the directory entry only (unlink / DeleteFileW), which refuses folders. On
// Linux a reader that has the file open keeps reading its bytes. On Windows the browser and the
// effect open store files without delete sharing, so a file in use cannot be removed: the
// attempt fails at once and is reported, and the reader is never disturbed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/texture_store.h"

namespace store {

using Clock = std::filesystem::file_time_type::clock;
using Time = std::filesystem::file_time_type;

struct StoreEntry {
  std::filesystem::path path;
  std::string fileName;  // UTF-8
  std::string id;
  int quality = 0;  // 0 = 1080, 1 = 4K
  std::uint64_t size = 0;
  Time written{};          // last write
  std::string name;        // the catalog's name for the id; empty when unknown
  bool inCatalog = false;  // the cached catalog has this id
};

struct IgnoredEntry {
  std::string fileName;
  std::string kind;  // "folder", "link" or "other"
};

struct StoreListing {
  std::filesystem::path folder;
  bool listed = false;  // false: the folder exists but could not be read (error says why)
  std::string error;
  bool catalogKnown = false;        // catalog.json was read and parsed
  std::vector<StoreEntry> files;    // by file name
  std::vector<StoreEntry> unfinished;
  std::vector<IgnoredEntry> ignored;
  std::uint64_t totalSize = 0;      // of files
};

// The store folder of a data folder.
std::filesystem::path storeFolder(const std::filesystem::path& dataFolder);

// Lists the store of the data folder, with names from its catalog.json when that parses. A store
// folder that does not exist is an empty store.
StoreListing listStore(const std::filesystem::path& dataFolder);

// Whether an unfinished file may be removed: it must be more than an hour old, as the browser's
// own clean-up rule says, since a younger one may be a write in progress in a running instance.
bool isStaleUnfinished(const StoreEntry& entry, Time now);

enum class CatalogMatch {
  unknown,   // the catalog does not know this id, or there is no catalog, or the file is not intact
  current,   // the header's digest is the catalog's sha256 for this quality
  outdated,  // intact, but of another version of the texture than the catalog offers
};

struct VerifyRecord {
  StoreEntry entry;
  vlv::StoreFileState state = vlv::StoreFileState::missing;  // missing: gone since the listing
  CatalogMatch catalog = CatalogMatch::unknown;
  std::string headerDigest;
};

// Broken: what the effect would refuse (not a store file inside, unreadable, damaged, too large).
// A file that vanished while checking and an outdated one are not broken.
bool isBroken(vlv::StoreFileState state);

struct VerifyReport {
  StoreListing listing;
  std::vector<VerifyRecord> records;  // one per listed store file, same order
  int broken = 0;
  int outdated = 0;
};

// Hashes every store file whole (vlv::checkStoreFile) and holds its header against the catalog.
VerifyReport verifyStore(const std::filesystem::path& dataFolder);

enum class RemoveResult {
  removed,
  gone,      // it was not there any more
  refused,   // the system refused (in use, no permission); reason says why
  notAFile,  // named like a store file but not a plain file: left alone
};

struct RemoveRecord {
  std::string fileName;
  std::uint64_t size = 0;
  Time written{};
  RemoveResult result = RemoveResult::removed;
  std::string reason;  // for refused: a short sentence
};

// Deletes the one directory entry at path if it is a plain file; never a folder, never a link's
// target (a link itself is reported as notAFile). One attempt, no retry.
RemoveRecord removeStoreEntry(const std::filesystem::path& path);

// The store files of the id: both qualities, or only quality 0 or 1. The id must already pass
// vlv::isValidTextureId; for any other id nothing is touched and the list is empty.
std::vector<RemoveRecord> removeTexture(const std::filesystem::path& dataFolder, std::string_view id,
                                        std::optional<int> quality);

struct PruneReport {
  StoreListing listing;
  std::vector<RemoveRecord> records;  // every file that was due, with what happened to it
};

// Removes store files last written more than olderThanDays × 24 hours before now (0: every store
// file written before now), and unfinished files more than an hour old whatever the days say.
PruneReport pruneStore(const std::filesystem::path& dataFolder, std::uint32_t olderThanDays, Time now);

// "1080" or "4K".
const char* qualityLabel(int quality);
// "intact", "missing", "unreadable", "notStore", "damaged", "tooLarge".
const char* stateName(vlv::StoreFileState state);
const char* catalogMatchName(CatalogMatch match);

// ISO 8601 in UTC to the second, "2024-05-01T12:34:56Z".
std::string isoUtc(Time time);
// Megabytes of 1,048,576 bytes with one decimal, "12.3 MB", as the browser's cards show sizes.
std::string formatMegabytes(std::uint64_t bytes);

}  // namespace store
