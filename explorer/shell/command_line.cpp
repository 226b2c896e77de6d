#include "command_line.h"

std::vector<std::filesystem::path> sessionFolderArguments(const std::vector<std::filesystem::path>& args) {
  static const std::filesystem::path::string_type option = std::filesystem::path("--session").native();
  std::vector<std::filesystem::path> folders;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].native() == option && i + 1 < args.size()) {
      folders.push_back(args[i + 1]);
      ++i;  // the folder is consumed with the option
    }
  }
  return folders;
}

bool readSessionArguments(const std::vector<std::filesystem::path>& args, SessionRequest& request,
                          FrameRead frame) {
  for (const std::filesystem::path& folder : sessionFolderArguments(args)) {
    if (!readSessionRequest(folder, request, frame)) return false;
  }
  return true;
}
