// The program's arguments: "--session FOLDER" and nothing else; every other argument is ignored.
#pragma once

#include <filesystem>
#include <vector>

#include "explorer/session/session_request.h"

// The folders of every "--session FOLDER", left to right. args[0] is the program path and is not
// examined. "--session" matches exactly and case-sensitively; the folder is consumed with it, and
// "--session" as the last argument is ignored.
std::vector<std::filesystem::path> sessionFolderArguments(const std::vector<std::filesystem::path>& args);

// Reads the request of each of those folders in turn into request: false at the first unusable
// one, whose later arguments are not looked at (the program then exits with code 2). With several
// usable ones the last one read holds. True without any "--session". With FrameRead::later no
// frame.rgb is read (see readSessionRequest).
bool readSessionArguments(const std::vector<std::filesystem::path>& args, SessionRequest& request,
                          FrameRead frame = FrameRead::now);
