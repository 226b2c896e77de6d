// velvra-store: the user's upkeep of the local texture store (<data folder>/cache). The browser
// never deletes store files; this is where a user looks at them, checks them and frees space.
//
//   velvra-store [--data DIR] list [--json]
//   velvra-store [--data DIR] verify [--json]
//   velvra-store [--data DIR] remove ID [--quality 1080|4k]
//   velvra-store [--data DIR] prune --older-than DAYS
//
// --data DIR names the data folder (by default the user's own, as the browser finds it); the store
// is its "cache" folder, and texture names come from its catalog.json when that can be read.
//
// list     every store file with its texture's name, quality, size and last write (ISO 8601, UTC),
//          the count and the total; temporary files of store writes apart as "unfinished" with
//          their age; entries named like either that are not plain files as "ignored".
// verify   every store file hashed whole against its header; an intact file whose digest is not the
//          catalog's for that id and quality is "outdated" (an older version), which is not broken.
// remove   the store files of ID, both qualities unless --quality says one. ID must be a valid
//          texture id, so it can only ever name a file inside the store.
// prune    store files last written more than DAYS × 24 hours ago (DAYS 0: all of them), and
//          unfinished files more than an hour old; a younger unfinished file may be a write in
//          progress in a running browser and is never touched.
//
// Only store files and unfinished files are ever removed, and only plain files: other names,
// folders and links stay, and a link is never followed. A file the system refuses to remove (on
// Windows one held open by the browser or the effect) is reported and counted, with no retry.
//
// Exit codes: 0 all fine; 1 something broken (verify), not removed (remove, prune), nothing to
// remove (remove), or the store could not be read; 2 wrong arguments or no such data folder.
//
// --json (list and verify) prints one JSON document instead of lines:
//   list:   {"dataFolder", "store", "catalog": bool, "count", "totalSize",
//            "files": [{"file", "id", "quality": "1080"|"4K", "qualityIndex": 0|1,
//                       "name": string|null, "size", "written"}],
//            "unfinished": [{"file", "id", "quality", "qualityIndex", "size", "written", "ageSeconds"}],
//            "ignored": [{"file", "kind": "folder"|"link"|"other"}]}
//   verify: {"dataFolder", "store", "catalog": bool, "count", "broken", "outdated",
//            "files": [{"file", "id", "quality", "qualityIndex", "name", "size", "written",
//                       "state": "intact"|"damaged"|"notStore"|"tooLarge"|"unreadable"|"missing",
//                       "broken": bool, "catalogMatch": "current"|"outdated"|"unknown",
//                       "headerDigest": string|null}]}
//   Sizes are bytes, "written" is ISO 8601 UTC, "missing" means removed while being checked.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_main.h"
#include "cli/store_maintenance.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"

namespace {

namespace fs = std::filesystem;
using cli::Argument;

constexpr std::string_view usage =
    "usage: velvra-store [--data DIR] list [--json]\n"
    "       velvra-store [--data DIR] verify [--json]\n"
    "       velvra-store [--data DIR] remove ID [--quality 1080|4k]\n"
    "       velvra-store [--data DIR] prune --older-than DAYS\n"
    "       velvra-store --help | --version\n";

// One line, whatever a name or path holds.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return text;
}

int wrongArguments(const std::string& message) {
  std::fprintf(stderr, "velvra-store: %s\n%.*s", oneLine(message).c_str(), static_cast<int>(usage.size()),
               usage.data());
  return 2;
}

std::string pathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct Options {
  std::optional<fs::path> data;
  std::string command;
  std::vector<std::string> words;  // after the command
  bool json = false;
  std::optional<int> quality;
  std::optional<std::uint32_t> olderThan;
  bool help = false;
};

// Empty when fine, else what is wrong.
std::string parse(const std::vector<Argument>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i].text;
    const auto value = [&]() -> const Argument* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--data") {
      const Argument* dir = value();
      if (!dir || dir->text.empty()) return "--data needs a folder";
      if (options.data) return "--data given twice";
      options.data = dir->path;
    } else if (arg == "--json") {
      if (options.json) return "--json given twice";
      options.json = true;
    } else if (arg == "--quality") {
      const Argument* q = value();
      if (!q) return "--quality needs 1080 or 4k";
      if (options.quality) return "--quality given twice";
      if (q->text == "1080") {
        options.quality = 0;
      } else if (q->text == "4k" || q->text == "4K") {
        options.quality = 1;
      } else {
        return "--quality must be 1080 or 4k, not \"" + q->text + "\"";
      }
    } else if (arg == "--older-than") {
      const Argument* days = value();
      if (!days) return "--older-than needs a number of days";
      if (options.olderThan) return "--older-than given twice";
      std::uint32_t n = 0;
      const std::string& text = days->text;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return "--older-than takes a whole number of days (0 or more), not \"" + text + "\"";
      }
      options.olderThan = n;
    } else if (arg.starts_with("-")) {
      return "unknown option " + arg;
    } else if (options.command.empty()) {
      options.command = arg;
    } else {
      options.words.push_back(arg);
    }
  }
  return {};
}

nlohmann::json entryJson(const store::StoreEntry& entry) {
  return {{"file", entry.fileName},
          {"id", entry.id},
          {"quality", store::qualityLabel(entry.quality)},
          {"qualityIndex", entry.quality},
          {"size", entry.size},
          {"written", store::isoUtc(entry.written)}};
}

nlohmann::json listingJson(const fs::path& dataFolder, const store::StoreListing& listing) {
  return {{"dataFolder", pathText(dataFolder)}, {"store", pathText(listing.folder)}, {"catalog", listing.catalogKnown}};
}

void printJson(const nlohmann::json& document) {
  // Names come from files; replace what is not UTF-8 rather than fail.
  const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
}

long long ageSeconds(store::Time written, store::Time now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
}

std::string ageText(long long seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  return std::to_string(seconds / 86400) + " days";
}

// Listing failures are the same for every command: exit 1 once the user has been told.
bool reportUnlisted(const store::StoreListing& listing) {
  if (listing.listed) return false;
  std::fprintf(stderr, "velvra-store: the store %s could not be read: %s\n", oneLine(pathText(listing.folder)).c_str(),
               oneLine(listing.error).c_str());
  return true;
}

void printIgnored(const store::StoreListing& listing) {
  if (!listing.ignored.empty()) std::printf("Ignored (named like store files, but not plain files; left alone):\n");
  for (const store::IgnoredEntry& item : listing.ignored) {
    std::printf("  %s (a %s)\n", oneLine(item.fileName).c_str(), item.kind.c_str());
  }
}

int runList(const fs::path& dataFolder, bool json) {
  const store::StoreListing listing = store::listStore(dataFolder);
  const auto now = store::Clock::now();
  if (json) {
    nlohmann::json document = listingJson(dataFolder, listing);
    document["count"] = listing.files.size();
    document["totalSize"] = listing.totalSize;
    nlohmann::json files = nlohmann::json::array(), unfinished = nlohmann::json::array(),
                   ignored = nlohmann::json::array();
    for (const store::StoreEntry& entry : listing.files) {
      nlohmann::json item = entryJson(entry);
      item["name"] = entry.inCatalog ? nlohmann::json(entry.name) : nlohmann::json(nullptr);
      files.push_back(std::move(item));
    }
    for (const store::StoreEntry& entry : listing.unfinished) {
      nlohmann::json item = entryJson(entry);
      item["ageSeconds"] = ageSeconds(entry.written, now);
      unfinished.push_back(std::move(item));
    }
    for (const store::IgnoredEntry& item : listing.ignored) ignored.push_back({{"file", item.fileName}, {"kind", item.kind}});
    document["files"] = std::move(files);
    document["unfinished"] = std::move(unfinished);
    document["ignored"] = std::move(ignored);
    printJson(document);
    return reportUnlisted(listing) ? 1 : 0;
  }
  if (reportUnlisted(listing)) return 1;
  std::printf("Store: %s\n", oneLine(pathText(listing.folder)).c_str());
  if (!listing.catalogKnown) std::printf("(no readable catalog.json: texture names unknown)\n");
  for (const store::StoreEntry& entry : listing.files) {
    const std::string name = entry.inCatalog ? (entry.name.empty() ? "(no name)" : entry.name) : "(not in the catalog)";
    std::printf("  %-40s %-4s %10s  %s  %s\n", oneLine(entry.fileName).c_str(), store::qualityLabel(entry.quality),
                store::formatMegabytes(entry.size).c_str(), store::isoUtc(entry.written).c_str(),
                oneLine(listing.catalogKnown ? name : "").c_str());
  }
  std::printf("%zu store file%s, %s\n", listing.files.size(), listing.files.size() == 1 ? "" : "s",
              store::formatMegabytes(listing.totalSize).c_str());
  if (!listing.unfinished.empty()) {
    std::printf("Unfinished (temporary files of store writes):\n");
    for (const store::StoreEntry& entry : listing.unfinished) {
      std::printf("  %-40s %10s  %s  age %s\n", oneLine(entry.fileName).c_str(),
                  store::formatMegabytes(entry.size).c_str(), store::isoUtc(entry.written).c_str(),
                  ageText(ageSeconds(entry.written, now)).c_str());
    }
  }
  printIgnored(listing);
  return 0;
}

int runVerify(const fs::path& dataFolder, bool json) {
  const store::VerifyReport report = store::verifyStore(dataFolder);
  const store::StoreListing& listing = report.listing;
  if (json) {
    nlohmann::json document = listingJson(dataFolder, listing);
    document["count"] = report.records.size();
    document["broken"] = report.broken;
    document["outdated"] = report.outdated;
    nlohmann::json files = nlohmann::json::array();
    for (const store::VerifyRecord& record : report.records) {
      nlohmann::json item = entryJson(record.entry);
      item["name"] = record.entry.inCatalog ? nlohmann::json(record.entry.name) : nlohmann::json(nullptr);
      item["state"] = store::stateName(record.state);
      item["broken"] = store::isBroken(record.state);
      item["catalogMatch"] = store::catalogMatchName(record.catalog);
      item["headerDigest"] = record.headerDigest.empty() ? nlohmann::json(nullptr) : nlohmann::json(record.headerDigest);
      files.push_back(std::move(item));
    }
    document["files"] = std::move(files);
    printJson(document);
    return reportUnlisted(listing) || report.broken > 0 ? 1 : 0;
  }
  if (reportUnlisted(listing)) return 1;
  std::printf("Store: %s\n", oneLine(pathText(listing.folder)).c_str());
  if (!listing.catalogKnown) std::printf("(no readable catalog.json: versions not compared)\n");
  for (const store::VerifyRecord& record : report.records) {
    std::string verdict;
    switch (record.state) {
      case vlv::StoreFileState::intact:
        verdict = record.catalog == store::CatalogMatch::current    ? "ok, the catalog's version"
                  : record.catalog == store::CatalogMatch::outdated ? "outdated: intact, but not the catalog's version"
                                                                    : "ok (not in the catalog)";
        break;
      case vlv::StoreFileState::damaged: verdict = "BROKEN: damaged (the content does not match its digest)"; break;
      case vlv::StoreFileState::notStore: verdict = "BROKEN: not a store file inside"; break;
      case vlv::StoreFileState::unreadable: verdict = "BROKEN: could not be read"; break;
      case vlv::StoreFileState::tooLarge: verdict = "BROKEN: too large to be a store file"; break;
      case vlv::StoreFileState::missing: verdict = "removed while being checked"; break;
    }
    std::printf("  %-40s %s\n", oneLine(record.entry.fileName).c_str(), verdict.c_str());
  }
  std::printf("%zu checked, %d broken, %d outdated\n", report.records.size(), report.broken, report.outdated);
  printIgnored(listing);
  return report.broken > 0 ? 1 : 0;
}

// One line per record; true when everything due went.
bool printRemovals(const std::vector<store::RemoveRecord>& records, std::uint64_t& freed, int& failed) {
  freed = 0;
  failed = 0;
  for (const store::RemoveRecord& record : records) {
    const std::string name = oneLine(record.fileName);
    switch (record.result) {
      case store::RemoveResult::removed:
        freed += record.size;
        std::printf("removed %s (%s)\n", name.c_str(), store::formatMegabytes(record.size).c_str());
        break;
      case store::RemoveResult::gone: std::printf("%s was already gone\n", name.c_str()); break;
      case store::RemoveResult::refused:
        ++failed;
        std::fprintf(stderr, "velvra-store: could not remove %s: %s\n", name.c_str(), oneLine(record.reason).c_str());
        break;
      case store::RemoveResult::notAFile:
        ++failed;
        std::fprintf(stderr, "velvra-store: left %s alone: not a plain file\n", name.c_str());
        break;
    }
  }
  return failed == 0;
}

int runRemove(const fs::path& dataFolder, const std::string& id, std::optional<int> quality) {
  const std::vector<store::RemoveRecord> records = store::removeTexture(dataFolder, id, quality);
  if (records.empty()) {
    std::fprintf(stderr, "velvra-store: no store file of %s%s\n", id.c_str(),
                 quality ? (*quality == 0 ? " in 1080" : " in 4K") : "");
    return 1;
  }
  std::uint64_t freed = 0;
  int failed = 0;
  return printRemovals(records, freed, failed) ? 0 : 1;
}

int runPrune(const fs::path& dataFolder, std::uint32_t days) {
  const store::PruneReport report = store::pruneStore(dataFolder, days, store::Clock::now());
  if (reportUnlisted(report.listing)) return 1;
  std::uint64_t freed = 0;
  int failed = 0;
  printRemovals(report.records, freed, failed);
  const std::size_t removed = report.records.size() - static_cast<std::size_t>(failed);
  std::printf("%zu removed, %s freed", removed, store::formatMegabytes(freed).c_str());
  if (failed > 0) std::printf(", %d could not be removed", failed);
  std::printf("\n");
  return failed > 0 ? 1 : 0;
}

int run(const std::vector<Argument>& args) {
  Options options;
  if (const std::string problem = parse(args, options); !problem.empty()) return wrongArguments(problem);
  if (options.help) {
    std::printf("%.*s", static_cast<int>(usage.size()), usage.data());
    return 0;
  }
  const std::string& command = options.command;
  if (command.empty()) return wrongArguments("no command");
  const bool listing = command == "list" || command == "verify";
  if (!listing && command != "remove" && command != "prune") return wrongArguments("unknown command " + command);
  if (options.json && !listing) return wrongArguments("--json goes with list and verify only");
  if (options.quality && command != "remove") return wrongArguments("--quality goes with remove only");
  if (options.olderThan && command != "prune") return wrongArguments("--older-than goes with prune only");
  if (command == "prune" && !options.olderThan) return wrongArguments("prune needs --older-than DAYS");
  const std::size_t wordsWanted = command == "remove" ? 1 : 0;
  if (options.words.size() != wordsWanted) {
    return wrongArguments(command == "remove" ? "remove takes one texture id" : command + " takes no other word");
  }
  // The id becomes a file name: only the texture id rule keeps it inside the store.
  if (command == "remove" && !vlv::isValidTextureId(options.words[0])) {
    return wrongArguments("\"" + options.words[0] +
                          "\" is not a texture id (2 to 63 of a-z, 0-9 and _, not starting with _)");
  }

  fs::path dataFolder;
  if (options.data) {
    std::error_code ec;
    if (!fs::is_directory(*options.data, ec)) {
      return wrongArguments("no data folder at " + pathText(*options.data));
    }
    dataFolder = *options.data;
  } else {
    dataFolder = vlv::dataFolder();
  }

  if (command == "list") return runList(dataFolder, options.json);
  if (command == "verify") return runVerify(dataFolder, options.json);
  if (command == "remove") return runRemove(dataFolder, options.words[0], options.quality);
  return runPrune(dataFolder, *options.olderThan);
}

}  // namespace

VELVRA_TOOL_MAIN("velvra-store", run)
