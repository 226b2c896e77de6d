// The program's arguments: "--session FOLDER" and nothing else; every other argument is ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

// args[0] is the program path and is not examined. "--session" matches exactly and
// case-sensitively; as the last argument it is ignored. With several, the last one wins.
std::optional<std::filesystem::path> sessionFolderArgument(const std::vector<std::filesystem::path>& args);
