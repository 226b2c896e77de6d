// Windows only: a target held open by another program without delete sharing cannot be
// replaced; the write must fail cleanly after its retries.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "plugin/file_services.h"
#include "tests/support/temp_folder.h"

TEST(WriteFileAtomicWindows, LockedTargetFailsAndStaysIntact) {
  testing_support::TempFolder dir;
  const auto target = dir / u8"verrouillé.vlx";
  testing_support::writeBytes(target, "old");
  HANDLE lock = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(vlv::writeFileAtomic(target, "new"));
  CloseHandle(lock);
  EXPECT_EQ(testing_support::readBytes(target), "old");
  EXPECT_EQ(testing_support::entryNames(dir.path()), std::vector<std::string>{testing_support::utf8(u8"verrouillé.vlx")});
}

TEST(WriteFileAtomicWindows, LockReleasedDuringRetriesSucceeds) {
  testing_support::TempFolder dir;
  const auto target = dir / "busy.json";
  testing_support::writeBytes(target, "old");
  HANDLE lock = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  std::thread release([lock] {
    Sleep(60);
    CloseHandle(lock);
  });
  EXPECT_TRUE(vlv::writeFileAtomic(target, "new"));
  release.join();
  EXPECT_EQ(testing_support::readBytes(target), "new");
}
