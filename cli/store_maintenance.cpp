/*
 * Lists, checks and deletes the texture files in a data folder's cache, and turns the outcomes
 * into short texts. The directory walk is in listWithCatalog, which verifyStore calls directly and
 * pruneStore reaches through listStore. Deletion goes through removeStoreEntry, which examines the
 * entry before deleteEntry makes the system call. A listing is a snapshot taken without a lock, so
 * later steps look at the disk again and treat a vanished file as a normal outcome. Nothing is
 * kept between calls.
 */
#include "store_maintenance.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <system_error>

#include "explorer/service/catalog_document.h"
#include "plugin/file_services.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace store {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t catalogCap = 4 * 1024 * 1024;

// u8string holds char8_t, which std::string does not accept directly, so the bytes are copied over
// one by one.
std::string utf8Name(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

enum class NameKind { foreign, store, unfinished };

// Tries the whole name first, then the part up to ".vlx" for a name with something after it. id
// and quality are meaningful only when the answer is not foreign.
NameKind kindOfName(std::string_view name, std::string& id, int& quality) {
  if (vlv::parseStoreFileName(name, id, quality)) return NameKind::store;
  // An id holds no dot, so the store name can only end at the first ".vlx.".
  const std::size_t end = name.find(".vlx.");
  // 5 is the length of ".vlx.", and at least one character must follow it. In "a_1080.vlx." end is
  // 6 and the size is 11, so 6 + 5 >= 11 makes it foreign.
  if (end == std::string_view::npos || end + 5 >= name.size()) return NameKind::foreign;
  // end + 4 keeps ".vlx" and drops the dot after it: "a_1080.vlx.x7" is parsed as "a_1080.vlx".
  return vlv::parseStoreFileName(name.substr(0, end + 4), id, quality) ? NameKind::unfinished : NameKind::foreign;
}

// known tells a catalog without a certain id from no usable catalog at all; byId is empty in the
// second case.
struct CatalogNames {
  bool known = false;
  std::map<std::string, TextureInfo, std::less<>> byId;  // the first entry of an id wins, as in the browser
};

CatalogNames readCatalog(const fs::path& dataFolder) {
  CatalogNames names;
  const std::optional<std::string> text = vlv::readFileCapped(dataFolder / "catalog.json", catalogCap);
  std::vector<TextureInfo> list;
  if (!text || !parseCatalog(*text, list)) return names;
  names.known = true;
  // The map's key is copied from info.id before info is moved into the value, because a pair
  // builds its first member first.
  for (TextureInfo& info : list) names.byId.try_emplace(info.id, std::move(info));
  return names;
}

const char* kindOfType(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "folder";
    case fs::file_type::symlink: return "link";
    default: return "other";
  }
}

// Hands the catalog back as well, so that verifyStore compares digests with the same catalog that
// gave the names and need not read it twice.
StoreListing listWithCatalog(const fs::path& dataFolder, CatalogNames& catalog) {
  StoreListing listing;
  listing.folder = storeFolder(dataFolder);
  catalog = readCatalog(dataFolder);
  listing.catalogKnown = catalog.known;

  std::error_code ec;
  if (!fs::exists(fs::symlink_status(listing.folder, ec))) {
    // A missing folder may or may not leave an error code behind, so both count as an empty store.
    // Any other error, such as no permission on the parent, leaves listed false.
    listing.listed = !ec || ec == std::errc::no_such_file_or_directory;
    if (!listing.listed) listing.error = ec.message();
    return listing;
  }
  fs::directory_iterator it(listing.folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& item = *it;
    const std::string fileName = utf8Name(item.path());
    StoreEntry entry;
    const NameKind kind = kindOfName(fileName, entry.id, entry.quality);
    // Decided by name alone, before the entry's type, size or time is asked for.
    if (kind == NameKind::foreign) continue;
    std::error_code statusError;
    // symlink_status describes a link itself. With status, a link to a plain file would pass as a
    // store file.
    const fs::file_type type = item.symlink_status(statusError).type();
    if (statusError) continue;  // gone since the listing
    if (type != fs::file_type::regular) {
      listing.ignored.push_back({fileName, kindOfType(type)});
      continue;
    }
    entry.path = item.path();
    entry.fileName = fileName;
    entry.size = item.file_size(statusError);
    if (!statusError) entry.written = item.last_write_time(statusError);
    // Size and time share one error code, and failing to read either drops the entry, so a listed
    // file has both.
    if (statusError) continue;
    if (const auto found = catalog.byId.find(entry.id); found != catalog.byId.end()) {
      entry.inCatalog = true;
      entry.name = found->second.name;
    }
    if (kind == NameKind::store) {
      listing.totalSize += entry.size;
      listing.files.push_back(std::move(entry));
    } else {
      listing.unfinished.push_back(std::move(entry));
    }
  }
  // A walk that broke off keeps the entries found so far, and listed is then false to mark them as
  // a partial result.
  listing.listed = !ec;
  if (ec) listing.error = ec.message();
  // Directory order is unspecified; sorting gives the same report for the same files.
  const auto byName = [](const StoreEntry& a, const StoreEntry& b) { return a.fileName < b.fileName; };
  std::sort(listing.files.begin(), listing.files.end(), byName);
  std::sort(listing.unfinished.begin(), listing.unfinished.end(), byName);
  std::sort(listing.ignored.begin(), listing.ignored.end(),
            [](const IgnoredEntry& a, const IgnoredEntry& b) { return a.fileName < b.fileName; });
  return listing;
}

// The system's own verdict on deleting one entry; never a folder, never through a link.
RemoveResult deleteEntry(const fs::path& path, std::string& reason) {
#if defined(_WIN32)
  if (DeleteFileW(path.c_str())) {
    // The deletion happens when the handle closes, and a failure there is not always reported
    // (Wine's server, a folder without write permission): the name must be gone, or pending
    // deletion (refused opens) because another program holds the file with delete sharing.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return RemoveResult::removed;
    reason = "the system kept the file (the store folder may not be writable)";
    return RemoveResult::refused;
  }
  switch (const DWORD error = GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return RemoveResult::gone;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      reason = "in use by another program";
      return RemoveResult::refused;
    case ERROR_ACCESS_DENIED:
      // Also a file marked read-only, or one already being deleted by someone else.
      reason = "access denied";
      return RemoveResult::refused;
    default:
      reason = std::system_category().message(static_cast<int>(error));
      return RemoveResult::refused;
  }
#else
  if (::unlink(path.c_str()) == 0) return RemoveResult::removed;
  // Copied at once, since a later library call may change errno.
  const int error = errno;
  if (error == ENOENT) return RemoveResult::gone;
  // The check in removeStoreEntry may be out of date by now. If a folder has taken the name
  // meanwhile, Linux's unlink answers EISDIR and the folder stays.
  if (error == EISDIR) return RemoveResult::notAFile;
  reason = error == EACCES || error == EPERM ? "permission denied (the store folder is not writable)"
           : error == EROFS                 ? "the store is on a read-only file system"
                                            : std::strerror(error);
  return RemoveResult::refused;
#endif
}

// Still due when about to go: a download may have renamed a fresh file into place meanwhile.
bool stillOlderThan(const fs::path& path, Time cutoff) {
  std::error_code ec;
  const Time written = fs::last_write_time(path, ec);
  // A time that cannot be read counts as not due, so a file that has just vanished is passed over
  // without a record.
  return !ec && written < cutoff;
}

}  // namespace

fs::path storeFolder(const fs::path& dataFolder) { return dataFolder / "cache"; }

StoreListing listStore(const fs::path& dataFolder) {
  CatalogNames catalog;
  return listWithCatalog(dataFolder, catalog);
}

// The comparison is strict: with an age of one hour and now at 12:00, a file written at 11:00
// stays and one from 10:59 is stale.
bool isStaleUnfinished(const StoreEntry& entry, Time now) { return entry.written < now - vlv::staleTempAge; }

bool isBroken(vlv::StoreFileState state) {
  return state == vlv::StoreFileState::unreadable || state == vlv::StoreFileState::notStore ||
         state == vlv::StoreFileState::damaged || state == vlv::StoreFileState::tooLarge;
}

VerifyReport verifyStore(const fs::path& dataFolder) {
  VerifyReport report;
  CatalogNames catalog;
  report.listing = listWithCatalog(dataFolder, catalog);
  for (const StoreEntry& entry : report.listing.files) {
    VerifyRecord record;
    record.entry = entry;
    // Reads the file afresh, so the state may be missing although the listing had it.
    const vlv::StoreFileCheck check = vlv::checkStoreFile(entry.path);
    record.state = check.state;
    record.headerDigest = check.headerDigest;
    // Only an intact payload is known to match its header's digest, so only then does comparing
    // that digest with the catalog say something about the content. Otherwise the match stays
    // unknown.
    if (check.state == vlv::StoreFileState::intact) {
      if (const auto found = catalog.byId.find(entry.id); found != catalog.byId.end()) {
        const bool same = found->second.qualities[static_cast<std::size_t>(entry.quality)].sha256 == check.headerDigest;
        record.catalog = same ? CatalogMatch::current : CatalogMatch::outdated;
      }
    }
    // One file never raises both counters, because outdated is set only for an intact file and
    // intact is not broken.
    if (isBroken(record.state)) ++report.broken;
    if (record.catalog == CatalogMatch::outdated) ++report.outdated;
    report.records.push_back(std::move(record));
  }
  return report;
}

RemoveRecord removeStoreEntry(const fs::path& path) {
  RemoveRecord record;
  record.fileName = utf8Name(path);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) {
    record.result = RemoveResult::gone;
    return record;
  }
  if (!fs::is_regular_file(status)) {
    record.result = RemoveResult::notAFile;
    return record;
  }
  // Size and time have to be read before the deletion, as there is nothing left to ask afterwards.
  // Failing to read them does not stop the removal; the size is then recorded as 0.
  record.size = fs::file_size(path, ec);
  if (ec) record.size = 0;
  record.written = fs::last_write_time(path, ec);
  record.result = deleteEntry(path, record.reason);
  return record;
}

std::vector<RemoveRecord> removeTexture(const fs::path& dataFolder, std::string_view id, std::optional<int> quality) {
  std::vector<RemoveRecord> records;
  if (!vlv::isValidTextureId(id)) return records;
  // Without a quality both files are tried. Those already gone are left out, so an empty list
  // means that there was nothing to remove.
  for (int q = 0; q < 2; ++q) {
    if (quality && *quality != q) continue;
    RemoveRecord record = removeStoreEntry(storeFolder(dataFolder) / vlv::storeFileName(id, q));
    if (record.result != RemoveResult::gone) records.push_back(std::move(record));
  }
  return records;
}

PruneReport pruneStore(const fs::path& dataFolder, std::uint32_t olderThanDays, Time now) {
  PruneReport report;
  report.listing = listStore(dataFolder);
  // More than a century reaches before any file time this clock can hold: nothing is that old.
  constexpr std::uint32_t century = 36500;
  // 30 days put the cutoff 720 hours before now, and 0 puts it at now itself. From 36,501 days on
  // it is the smallest time there is, and no file can be older than that.
  const Time cutoff = olderThanDays > century ? Time::min() : now - std::chrono::hours(24) * olderThanDays;
  // A file must be due twice, by the time in the listing and by a fresh look at the disk. One
  // rewritten since the listing is kept and gets no record.
  const auto prune = [&](const StoreEntry& entry, Time due) {
    if (entry.written >= due || !stillOlderThan(entry.path, due)) return;
    report.records.push_back(removeStoreEntry(entry.path));
  };
  for (const StoreEntry& entry : report.listing.files) prune(entry, cutoff);
  // Uses the same limit as isStaleUnfinished, so even 0 days leaves a young unfinished file alone.
  for (const StoreEntry& entry : report.listing.unfinished) prune(entry, now - vlv::staleTempAge);
  return report;
}

const char* qualityLabel(int quality) { return quality == 0 ? "1080" : "4K"; }

const char* stateName(vlv::StoreFileState state) {
  switch (state) {
    case vlv::StoreFileState::intact: return "intact";
    case vlv::StoreFileState::missing: return "missing";
    case vlv::StoreFileState::unreadable: return "unreadable";
    case vlv::StoreFileState::notStore: return "notStore";
    case vlv::StoreFileState::damaged: return "damaged";
    case vlv::StoreFileState::tooLarge: return "tooLarge";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // checks switches can point out a state added to the enum but not here.
  return "unreadable";
}

const char* catalogMatchName(CatalogMatch match) {
  switch (match) {
    case CatalogMatch::current: return "current";
    case CatalogMatch::outdated: return "outdated";
    case CatalogMatch::unknown: return "unknown";
  }
  return "unknown";
}

std::string isoUtc(Time time) {
  // The file clock may count from another epoch than the system clock, hence to_sys. floor rounds
  // toward the past, also before 1970, so half a second before the epoch becomes -1 and not 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm parts{};
#if defined(_WIN32)
  if (gmtime_s(&parts, &t) != 0) return "?";
#else
  if (!gmtime_r(&t, &parts)) return "?";
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string formatMegabytes(std::uint64_t bytes) {
  char text[32];
  // 1,572,864 bytes give "1.5 MB", and a file of a few kilobytes shows as "0.0 MB".
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

}  // namespace store
