// What every command-line program shares: its arguments as paths and UTF-8 text (wide on Windows,
// so folders with any name work), "--version", and an end that tears nothing down.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "velvra_version.h"

namespace cli {

struct Argument {
  std::filesystem::path path;
  std::string text;
};

// Like the browser, a tool ends without running exit handlers: worker threads may still be parked.
[[noreturn]] inline void finish(int code) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::fflush(nullptr);
  std::_Exit(code);
}

// "--version" anywhere prints "<program> <version>" and ends with 0; otherwise run decides.
template <class Run>
[[noreturn]] void runTool(const char* program, const std::vector<Argument>& args, Run run) {
  for (const Argument& arg : args) {
    if (arg.text == "--version") {
      std::printf("%s %s\n", program, vlv::version);
      finish(0);
    }
  }
  finish(run(args));
}

#if defined(_WIN32)
inline std::vector<Argument> argumentsOf(int argc, wchar_t** argv) {
  std::vector<Argument> args;
  for (int i = 1; i < argc; ++i) {
    const int wide = static_cast<int>(std::wcslen(argv[i]));
    std::string text(
        static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, argv[i], wide, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], wide, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
    args.push_back({std::filesystem::path(argv[i]), std::move(text)});
  }
  return args;
}
#define VELVRA_TOOL_MAIN(program, run) \
  int wmain(int argc, wchar_t** argv) { cli::runTool(program, cli::argumentsOf(argc, argv), run); }
#else
inline std::vector<Argument> argumentsOf(int argc, char** argv) {
  std::vector<Argument> args;
  for (int i = 1; i < argc; ++i) args.push_back({std::filesystem::path(argv[i]), argv[i]});
  return args;
}
#define VELVRA_TOOL_MAIN(program, run) \
  int main(int argc, char** argv) { cli::runTool(program, cli::argumentsOf(argc, argv), run); }
#endif

}  // namespace cli
