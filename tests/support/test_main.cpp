// The main of every unit test executable. Like the program, a test process ends without tearing
// anything down: the App's detached jobs (catalog, thumbnail workers) may still be inside the
// network code, and running the library's exit handlers under them would crash them. The leak
// check that exit would have run happens here first; live threads' stacks keep what they use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/data_folder_sandbox.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  testing_support::DataFolderSandbox::removeProcessFolder();
  std::fflush(nullptr);
  std::_Exit(result);
}
