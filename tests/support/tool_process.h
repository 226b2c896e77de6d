// Runs one of the command-line tools built beside the test program as a real process, with its
// standard output and error going to files, and waits for it. Under Wine the tool runs in the
// same prefix and sees the same environment (the test's data folder included).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/support/temp_folder.h"

namespace testing_support {

struct ToolOutcome {
  int exitCode = -1;
  std::string out;    // standard output, without carriage returns
  std::string error;  // standard error, the same
};

inline std::filesystem::path testProgramFolder() {
#if defined(_WIN32)
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

inline std::filesystem::path builtTool(const char* name) {
#if defined(_WIN32)
  return testProgramFolder() / (std::string(name) + ".exe");
#else
  return testProgramFolder() / name;
#endif
}

#if defined(_WIN32)
// The quoting that the C runtime's command-line splitting undoes.
inline std::wstring quoteToolArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    out.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}
#endif

inline std::string withoutCarriageReturns(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// outputFolder receives the two capture files of each run, named afresh every time: under Wine a
// capture file deleted right after the tool ends may still be held, and cannot be made again.
inline ToolOutcome runBuiltTool(const std::filesystem::path& tool, const std::vector<std::filesystem::path>& args,
                                const std::filesystem::path& outputFolder) {
  ToolOutcome outcome;
  static int runs = 0;
  const std::string run = std::to_string(++runs);
  const std::filesystem::path outFile = outputFolder / ("tool-stdout-" + run + ".txt");
  const std::filesystem::path errorFile = outputFolder / ("tool-stderr-" + run + ".txt");
#if defined(_WIN32)
  std::wstring commandLine = quoteToolArgument(tool.native());
  for (const auto& arg : args) commandLine += L" " + quoteToolArgument(arg.native());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const auto capture = [&](const std::filesystem::path& file) {
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  };
  HANDLE out = capture(outFile);
  HANDLE error = capture(errorFile);
  HANDLE none = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = none;
  startup.hStdOutput = out;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    outcome.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out);
  CloseHandle(error);
  CloseHandle(none);
#else
  std::vector<std::string> words = {tool.native()};
  for (const auto& arg : args) words.push_back(arg.native());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  outcome.out = withoutCarriageReturns(readBytes(outFile));
  outcome.error = withoutCarriageReturns(readBytes(errorFile));
  return outcome;
}

}  // namespace testing_support
