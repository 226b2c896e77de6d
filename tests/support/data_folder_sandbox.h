// Points the data folder somewhere the test may write. On Linux the XDG base moves to a
// temporary folder; under Wine the prefix's own local app-data folder is used as it is, and the
// lang file found there is put back at the end.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "plugin/data_folder.h"
#include "tests/support/temp_folder.h"

namespace testing_support {

class DataFolderSandbox {
 public:
  DataFolderSandbox() {
#ifndef _WIN32
    ::setenv("XDG_DATA_HOME", base_.path().c_str(), 1);
#endif
    if (std::filesystem::exists(vlv::langFilePath())) saved_ = readBytes(vlv::langFilePath());
    std::filesystem::remove(vlv::langFilePath());
  }
  ~DataFolderSandbox() {
    std::error_code ignored;
    if (saved_) writeBytes(vlv::langFilePath(), *saved_);
    else std::filesystem::remove(vlv::langFilePath(), ignored);
  }
  DataFolderSandbox(const DataFolderSandbox&) = delete;
  DataFolderSandbox& operator=(const DataFolderSandbox&) = delete;

  const std::filesystem::path& base() const { return base_.path(); }

 private:
  TempFolder base_;
  std::optional<std::string> saved_;
};

}  // namespace testing_support
