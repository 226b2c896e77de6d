// Gives a test an empty data folder of its own, emptied again at the end. On Linux the XDG base
// points, once per process, at a temporary folder (setting it again later could race with
// background threads of the program that read it). Under Wine the runner (tools/wine/wine-run)
// gives every test process a local app-data folder of its own; a process started another way
// shares the prefix's, where a named mutex lets one sandbox at a time exist.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "plugin/data_folder.h"

namespace testing_support {

class DataFolderSandbox {
 public:
  DataFolderSandbox() {
#ifdef _WIN32
    if (!_wgetenv(L"VELVRA_TEST_LOCAL_APPDATA")) {
      lock_ = CreateMutexW(nullptr, FALSE, L"Local\\VelvraTestDataFolder");
      if (lock_) WaitForSingleObject(lock_, INFINITE);
    }
#else
    if (!processBase()) processBase() = std::make_unique<ProcessBase>();
#endif
    empty();
  }
  ~DataFolderSandbox() {
    empty();
#ifdef _WIN32
    if (lock_) {
      ReleaseMutex(lock_);
      CloseHandle(lock_);
    }
#endif
  }
  // The Linux base folder of this process, removed when the test process ends.
  static void removeProcessFolder() {
#ifndef _WIN32
    if (processBase()) {
      std::error_code ignored;
      std::filesystem::remove_all(processBase()->folder, ignored);
    }
#endif
  }

  DataFolderSandbox(const DataFolderSandbox&) = delete;
  DataFolderSandbox& operator=(const DataFolderSandbox&) = delete;

 private:
#ifndef _WIN32
  struct ProcessBase {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velvra-test-data-" + std::to_string(::getpid()));
    ProcessBase() {
      std::filesystem::create_directories(folder);
      ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~ProcessBase() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  };
  // Made by the first sandbox of the process, on the test's own thread.
  static std::unique_ptr<ProcessBase>& processBase() {
    static std::unique_ptr<ProcessBase> base;
    return base;
  }
#endif

  static void empty() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(vlv::dataFolder(), ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

#ifdef _WIN32
  HANDLE lock_ = nullptr;
#endif
};

}  // namespace testing_support
