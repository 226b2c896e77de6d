#include "command_line.h"

std::optional<std::filesystem::path> sessionFolderArgument(const std::vector<std::filesystem::path>& args) {
  static const std::filesystem::path::string_type option = std::filesystem::path("--session").native();
  std::optional<std::filesystem::path> folder;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].native() == option && i + 1 < args.size()) {
      folder = args[i + 1];
      ++i;  // the folder is consumed with the option
    }
  }
  return folder;
}
