/*
 * Turns the argument list into a session request or one line saying why there is none.
 * readSessionArguments reads each folder found by sessionFolderArguments into the same request,
 * and only when all were readable clears the earlier result from the last one. versionArgument
 * steps over folders in the same way.
 */
#include "command_line.h"

#include <system_error>

namespace {

// Compares native strings, so no path normalisation or case folding takes part.
bool isOption(const std::filesystem::path& arg, const char* name) {
  return arg.native() == std::filesystem::path(name).native();
}

// Failure when an earlier result.json is still there afterwards; its absence is no failure.
bool removeEarlierResult(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::remove(folder / "result.json", error);
  return !error;
}

}  // namespace

std::vector<std::filesystem::path> sessionFolderArguments(const std::vector<std::filesystem::path>& args) {
  std::vector<std::filesystem::path> folders;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (isOption(args[i], "--session") && i + 1 < args.size()) {
      folders.push_back(args[i + 1]);
      ++i;  // the folder is consumed with the option
    }
  }
  return folders;
}

bool versionArgument(const std::vector<std::filesystem::path>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (isOption(args[i], "--session")) {
      // Skips the folder: "--session --version" names a folder and does not ask for the version.
      ++i;
    } else if (isOption(args[i], "--version")) {
      return true;
    }
  }
  return false;
}

bool readSessionArguments(const std::vector<std::filesystem::path>& args, SessionRequest& request,
                          FrameRead frame, std::string* failure) {
  std::string why;
  for (const std::filesystem::path& folder : sessionFolderArguments(args)) {
    if (!readSessionRequest(folder, request, frame, &why)) {
      if (failure) *failure = unusableSessionLine(folder, why);
      return false;
    }
  }
  // With no folder set, the path would be a bare result.json in the working directory, so nothing
  // is removed.
  if (!request.sessionFolder.empty() && !removeEarlierResult(request.sessionFolder)) {
    if (failure) *failure = unusableSessionLine(request.sessionFolder, "an earlier result.json cannot be removed");
    return false;
  }
  return true;
}

std::string unusableSessionLine(const std::filesystem::path& folder, const std::string& why) {
  // UTF-8 bytes of non-ASCII characters are 0x80 or above and pass unchanged; a line break or tab
  // becomes '?'.
  const std::u8string name = folder.u8string();
  std::string line = "velvra: unusable session folder \"";
  for (const char8_t c : name) {
    // One line whatever the folder's name holds.
    line += static_cast<unsigned char>(c) < 0x20 ? '?' : static_cast<char>(c);
  }
  line += "\": " + why;
  return line;
}
