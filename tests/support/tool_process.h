// A command-line tool of the build run as its users run it: a process beside the test program,
// standard input empty, its output and error in files, judged by its exit code and its text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

// Finds the folder of the running test program itself, so the result does not depend on the
// working folder.
inline std::filesystem::path programFolder() {
#if defined(_WIN32)
  std::wstring path(32768, L'\0');
  // The call returns the path's length without its terminator, so the resize cuts the
  // 32768-character buffer down to the path.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// The tools are built beside the test programs.
inline std::filesystem::path toolPath(const char* name) {
#if defined(_WIN32)
  return programFolder() / (std::string(name) + ".exe");
#else
  return programFolder() / name;
#endif
}

struct Outcome {
  // Stays -1 when the tool could not be started.
  int exitCode = -1;
  std::string outputText;  // standard output, without carriage returns
  std::string errorText;   // standard error, likewise
};

#if defined(_WIN32)
// The quoting that the C runtime's command-line splitting undoes.
inline std::wstring quoteArgument(const std::wstring& arg) {
  // An empty argument has to be quoted or it would vanish from the command line. Backslashes alone
  // need no quoting, being special only before a quote.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Each pass takes a run of backslashes and the character after it. The end is tested inside,
  // since a run may close the argument.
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
    if (*it == L'"') {
      // Twice the run plus one: one backslash before a quote becomes three, read back as a
      // backslash and a literal quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}
#endif

// Blocks until the tool ends, then reads both files back. Each file is emptied first, so text of
// an earlier run does not leak in; the two paths must differ.
inline Outcome runTool(const std::filesystem::path& tool, const std::vector<std::filesystem::path>& args,
                       const std::filesystem::path& outputFile, const std::filesystem::path& errorFile) {
  Outcome outcome;
#if defined(_WIN32)
  std::wstring commandLine = quoteArgument(tool.native());
  for (const std::filesystem::path& arg : args) commandLine += L" " + quoteArgument(arg.native());
  // The child can use these handles only because they are inheritable and CreateProcessW is also
  // told to inherit.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE error = CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE none = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = none;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer.
  if (CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    outcome.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(output);
  CloseHandle(error);
  CloseHandle(none);
#else
  std::vector<std::string> words = {tool.native()};
  for (const std::filesystem::path& arg : args) words.push_back(arg.native());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so that vector must be complete first: a later
  // push_back could move them.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // A signal can interrupt the wait, which is then started again.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A tool killed by a signal gives 128 plus its number, as in a shell: an abort (signal 6)
    // gives 134.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
#endif
  // Dropping carriage returns lets a test expect the same text on every platform.
  for (char c : readBytes(outputFile)) {
    if (c != '\r') outcome.outputText += c;
  }
  for (char c : readBytes(errorFile)) {
    if (c != '\r') outcome.errorText += c;
  }
  return outcome;
}

}  // namespace testing_support
