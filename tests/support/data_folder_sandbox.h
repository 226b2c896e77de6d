// Points the data folder somewhere the test may write. On Linux the XDG base moves to a
// temporary folder; under Wine the prefix's own local app-data folder is used as it is, shared by
// every test process, so a named mutex lets one sandbox at a time exist there, and the lang file
// found there is put back at the end.
#pragma once

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif
#include <filesystem>
#include <optional>
#include <string>

#include "plugin/data_folder.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

class DataFolderSandbox {
 public:
  DataFolderSandbox() {
#ifdef _WIN32
    lock_ = CreateMutexW(nullptr, FALSE, L"Local\\VelvraTestDataFolder");
    if (lock_) WaitForSingleObject(lock_, INFINITE);
#else
    ::setenv("XDG_DATA_HOME", base_.path().c_str(), 1);
#endif
    if (std::filesystem::exists(vlv::langFilePath())) saved_ = readBytes(vlv::langFilePath());
    std::filesystem::remove(vlv::langFilePath());
  }
  ~DataFolderSandbox() {
    std::error_code ignored;
    if (saved_) writeBytes(vlv::langFilePath(), *saved_);
    else std::filesystem::remove(vlv::langFilePath(), ignored);
#ifdef _WIN32
    if (lock_) {
      ReleaseMutex(lock_);
      CloseHandle(lock_);
    }
#endif
  }
  DataFolderSandbox(const DataFolderSandbox&) = delete;
  DataFolderSandbox& operator=(const DataFolderSandbox&) = delete;

  const std::filesystem::path& base() const { return base_.path(); }

 private:
#ifdef _WIN32
  HANDLE lock_ = nullptr;  // taken before anything else is touched
#endif
  TempFolder base_;
  std::optional<std::string> saved_;
};

}  // namespace testing_support
