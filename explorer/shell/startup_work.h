// Start-up work that needs neither the window nor the GPU (reading the session's frame, finding
// and loading the fonts), done on its own thread while the shell makes the window and its device.
#pragma once

#include <functional>
#include <system_error>
#include <thread>

class StartupWork {
 public:
  // Starts work at once; when no thread can be had, does it here before returning.
  explicit StartupWork(std::function<void()> work) {
    try {
      thread_ = std::thread(work);
    } catch (const std::system_error&) {
      work();
    }
  }
  StartupWork(const StartupWork&) = delete;
  StartupWork& operator=(const StartupWork&) = delete;
  // Never joined by destruction: a shell that gives up ends the process with _Exit.
  ~StartupWork() {
    if (thread_.joinable()) thread_.detach();
  }

  // Waits for the work; what it wrote may be read afterwards.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};
