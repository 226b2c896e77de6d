// velvra-session: plays the effect's side of a session, so the browser can be tried and checked
// without the host application.
//
//   velvra-session run --frame PICTURE [--layer N] [--current ID] [--quality 0|1] [--missing ID:Q]...
//                      [--params JSON] [--program PATH] [--keep]
//   velvra-session check SESSION_FOLDER [--data DIR]
//
// run writes a fresh session folder in the system's temporary folder (request.json with the
// effect's default parameters, --params put over them, and frame.rgb from a PNG or JPEG picture
// scaled down to fit 2048 a side), starts the browser with "--session FOLDER" (by default the one
// beside this tool), waits for it, then reports as check does. The folder is removed at the end
// unless --keep is given, which prints its path.
//
// check reads a finished session folder as the effect reads it: result.json (members "id",
// "quality", "blend", "fit" and optionally "opacity"; other members ignored; a file that is not
// such an object is no usable choice, as if there were none), then the chosen store file in DIR's
// "cache" folder (default: the user's data folder), hashed whole and held against its header.
//
// Exit codes: 0 the effect would apply a texture; 1 no choice (no result.json, or one the effect
// cannot use); 3 the choice names a store file that is missing or broken; 2 wrong arguments or a
// picture that does not decode; 4 (run only) the browser could not be started or did not end with
// 0, whose own code is printed: 2 and 3 of the browser are not this tool's 2 and 3.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/cli_main.h"
#include "cli/session_player.h"
#include "plugin/data_folder.h"
#include "plugin/file_services.h"

namespace {

namespace fs = std::filesystem;
using cli::Argument;

constexpr std::string_view runUsage =
    "usage: velvra-session run --frame PICTURE [--layer N] [--current ID] [--quality 0|1] [--missing ID:Q]... "
    "[--params JSON] [--program PATH] [--keep]";
constexpr std::string_view checkUsage = "usage: velvra-session check SESSION_FOLDER [--data DIR]";

int usage(std::string_view line, const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "velvra-session: %s\n", problem.c_str());
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  return player::exitUsage;
}

bool wantsHelp(const std::vector<Argument>& args) {
  for (const Argument& arg : args) {
    if (arg.text == "--help" || arg.text == "-h") return true;
  }
  return false;
}

std::optional<int> integer(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

int check(const std::vector<Argument>& args) {
  if (wantsHelp(args)) {
    std::printf("%.*s\n", static_cast<int>(checkUsage.size()), checkUsage.data());
    return 0;
  }
  std::optional<fs::path> session, data;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].text == "--data" && i + 1 < args.size()) {
      data = args[++i].path;
    } else if (!args[i].text.starts_with("--") && !session) {
      session = args[i].path;
    } else {
      return usage(checkUsage, "unexpected argument \"" + args[i].text + "\"");
    }
  }
  if (!session) return usage(checkUsage, "no session folder");
  std::error_code error;
  if (!fs::is_directory(*session, error)) {
    return usage(checkUsage, "no session folder at \"" + player::displayPath(*session) + "\"");
  }
  const player::SessionJudgement judgement = player::judgeSession(*session, data ? *data : vlv::dataFolder());
  print(judgement.lines);
  return judgement.exitCode;
}

int run(const std::vector<Argument>& args) {
  if (wantsHelp(args)) {
    std::printf("%.*s\n", static_cast<int>(runUsage.size()), runUsage.data());
    return 0;
  }
  player::RequestSpec spec;
  std::optional<fs::path> picture, program;
  bool keep = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i].text;
    if (option == "--keep") {
      keep = true;
      continue;
    }
    if (i + 1 >= args.size() || !option.starts_with("--")) {
      return usage(runUsage, "unexpected argument \"" + option + "\"");
    }
    const Argument& value = args[++i];
    if (option == "--frame") {
      picture = value.path;
    } else if (option == "--program") {
      program = value.path;
    } else if (option == "--current") {
      spec.currentId = value.text;
    } else if (option == "--params") {
      spec.paramsJson = value.text;
    } else if (option == "--layer") {
      const auto layer = integer(value.text);
      if (!layer) return usage(runUsage, "--layer takes a whole number");
      spec.layer = *layer;
    } else if (option == "--quality") {
      const auto quality = integer(value.text);
      if (!quality || (*quality != 0 && *quality != 1)) return usage(runUsage, "--quality takes 0 or 1");
      spec.quality = *quality;
    } else if (option == "--missing") {
      const std::size_t colon = value.text.rfind(':');
      const auto quality = colon == std::string::npos ? std::nullopt : integer(value.text.substr(colon + 1));
      if (!quality || (*quality != 0 && *quality != 1)) return usage(runUsage, "--missing takes ID:0 or ID:1");
      spec.missing.emplace_back(value.text.substr(0, colon), *quality);
    } else {
      return usage(runUsage, "unknown option \"" + option + "\"");
    }
  }
  if (!picture) return usage(runUsage, "--frame PICTURE is needed");

  player::Frame frame;
  std::string why;
  if (!player::frameFromPicture(*picture, frame, why)) {
    std::fprintf(stderr, "velvra-session: the picture \"%s\" %s\n", player::displayPath(*picture).c_str(),
                 why.c_str());
    return player::exitUsage;
  }
  spec.frameW = frame.width;
  spec.frameH = frame.height;
  std::string request;
  if (!player::requestBytes(spec, request, why)) return usage(runUsage, why);

  const fs::path folder = player::makeSessionFolder();
  if (folder.empty() || !vlv::writeFileAtomic(folder / "request.json", request) ||
      !vlv::writeFileAtomic(folder / "frame.rgb", frame.rgb)) {
    std::fprintf(stderr, "velvra-session: no session folder could be written in the temporary folder\n");
    if (!folder.empty()) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
    return player::exitProgram;
  }
  const fs::path browser = program ? *program : player::defaultProgram();
  std::printf("session folder: %s (frame %d x %d)\n", player::displayPath(folder).c_str(), frame.width,
              frame.height);
  std::printf("program: %s\n", player::displayPath(browser).c_str());
  std::fflush(stdout);

  const std::optional<int> code = player::runProgram(browser, folder, why);
  int exitCode = player::exitProgram;
  if (!code) {
    std::printf("program could not be started: %s\n", why.c_str());
  } else {
    std::printf("program exit code: %d%s\n", *code, *code == 0 ? "" : " (not 0: the session failed)");
    const player::SessionJudgement judgement = player::judgeSession(folder, vlv::dataFolder());
    print(judgement.lines);
    if (*code == 0) exitCode = judgement.exitCode;
  }
  if (keep) {
    std::printf("kept: %s\n", player::displayPath(folder).c_str());
  } else {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  return exitCode;
}

int session(const std::vector<Argument>& args) {
  if (!args.empty() && args[0].text == "run") return run(args);
  if (!args.empty() && args[0].text == "check") return check(args);
  if (!args.empty() && (args[0].text == "--help" || args[0].text == "-h")) {
    std::printf("%.*s\n%.*s\n", static_cast<int>(runUsage.size()), runUsage.data(),
                static_cast<int>(checkUsage.size()), checkUsage.data());
    return 0;
  }
  std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(runUsage.size()), runUsage.data(),
               static_cast<int>(checkUsage.size()), checkUsage.data());
  return player::exitUsage;
}

}  // namespace

VELVRA_TOOL_MAIN("velvra-session", session)
