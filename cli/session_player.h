// What velvra-session does, apart from starting a process: the effect's reading of a finished
// session (result.json, then the chosen store file) and the session folder the effect writes.
// Portable; the process start is session_process_*.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/texture_store.h"

namespace player {

// Exit codes of velvra-session, shared by both commands.
inline constexpr int exitApply = 0;
inline constexpr int exitNoChoice = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitStoreFile = 3;
inline constexpr int exitProgram = 4;

// result.json as the effect takes it. "id" (string), "quality", "blend" and "fit" (integers)
// must be there, "opacity" (a number) may be; other members are ignored. Anything else, or a file
// that is not a JSON object, is no usable choice: the effect then keeps what it has, as after a
// cancel, and reason says why.
struct Choice {
  std::string id;
  std::int64_t quality = 0;
  std::int64_t blend = 0;
  std::int64_t fit = 0;
  std::optional<double> opacity;  // percent
};
struct ResultReading {
  std::optional<Choice> choice;
  std::string reason;  // when there is no choice
};
ResultReading readResult(std::string_view bytes);

// Everything the effect would look at once the program has ended, and what it would do.
struct SessionJudgement {
  int exitCode = exitNoChoice;
  std::vector<std::string> lines;  // plain lines for the user, the last one the verdict
};
SessionJudgement judgeSession(const std::filesystem::path& sessionFolder, const std::filesystem::path& dataFolder);

// request.json as the effect writes it: params are the effect's defaults with extra's members put
// over them (extra is a JSON object, or empty text for none). False with why on a bad extra.
struct RequestSpec {
  std::int32_t layer = 1;
  std::string currentId;
  int quality = 0;
  std::vector<std::pair<std::string, int>> missing;
  std::string paramsJson;
  int frameW = 0;
  int frameH = 0;
};
bool requestBytes(const RequestSpec& spec, std::string& out, std::string& why);

// A PNG or JPEG picture as frame.rgb: scaled down to fit frameSideMax a side keeping its aspect,
// 8-bit RGB, bottom row first. False with why when it does not decode.
struct Frame {
  int width = 0;
  int height = 0;
  std::string rgb;
};
bool frameFromPicture(const std::filesystem::path& picture, Frame& frame, std::string& why);

// A new, empty folder of its own under the system's temporary folder; empty on failure.
std::filesystem::path makeSessionFolder();

// The path as UTF-8 text for messages.
std::string displayPath(const std::filesystem::path& path);

// Starts the program with "--session FOLDER", standard input empty and the tool's own output
// and error passed down, and waits for it. Its exit code, or nullopt with why when it could not
// be started.
std::optional<int> runProgram(const std::filesystem::path& program, const std::filesystem::path& sessionFolder,
                              std::string& why);

// The browser's executable beside this tool's own.
std::filesystem::path defaultProgram();

}  // namespace player
