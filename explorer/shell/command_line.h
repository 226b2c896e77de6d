// The program's arguments: "--session FOLDER" and "--version"; every other argument is ignored.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "explorer/session/session_request.h"

// The folders of every "--session FOLDER", left to right. args[0] is the program path and is not
// examined. "--session" matches exactly and case-sensitively; the folder is consumed with it, and
// "--session" as the last argument is ignored.
std::vector<std::filesystem::path> sessionFolderArguments(const std::vector<std::filesystem::path>& args);

// True when "--version" stands as an argument of its own (not as the folder of a "--session").
bool versionArgument(const std::vector<std::filesystem::path>& args);

// Reads the request of each of those folders in turn into request: false at the first unusable
// one, whose later arguments are not looked at (the program then exits with code 2), with failure
// set to the line that says so. With several usable ones the last one read holds. True without any
// "--session". With FrameRead::later no frame.rgb is read (see readSessionRequest).
//
// A result.json already in the folder that holds is removed before the window exists: a session
// ended without a choice must not hand an earlier run's choice back. When it cannot be removed the
// session is unusable, for the same reason.
bool readSessionArguments(const std::vector<std::filesystem::path>& args, SessionRequest& request,
                          FrameRead frame = FrameRead::now, std::string* failure = nullptr);

// The one line (no line break) that names an unusable session folder and what was wrong with it.
std::string unusableSessionLine(const std::filesystem::path& folder, const std::string& why);
