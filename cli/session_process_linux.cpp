// Starting the browser from velvra-session on Linux.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/session_player.h"

// Starts the browser with posix_spawn, waits until it ends, and finds its default path beside the
// running tool.
extern char** environ;

namespace player {

std::optional<int> runProgram(const std::filesystem::path& program, const std::filesystem::path& sessionFolder,
                              std::string& why) {
  // argv needs writable, null-terminated strings that outlive the spawn call, hence these local
  // copies.
  std::string words[] = {program.native(), "--session", sessionFolder.native()};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (failed != 0) {
    why = std::strerror(failed);
    return std::nullopt;
  }
  int status = 0;
  // A signal handled by this tool can interrupt the wait; the child is still running, so wait
  // again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      why = std::strerror(errno);
      return std::nullopt;
    }
  }
  // A child killed by a signal has no exit code and gets the shell's form: signal 11 becomes 139.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::filesystem::path defaultProgram() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "velvra";
}

}  // namespace player
