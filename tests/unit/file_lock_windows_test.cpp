// Windows only: a target held open by another program without delete sharing cannot be
// replaced; the write retries for a while, takes the target once it is let go, and fails cleanly
// when it never is. The test sees each attempt of the retry loop through this program's own
// import of MoveFileExW, whose slot is pointed at a wrapper that calls the real function: the
// lock is let go after an attempt, never after a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "plugin/file_services.h"
#include "tests/support/temp_folder.h"

namespace {

using MoveFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);

// The import slot of a function of kernel32 in this executable (linked statically, so the
// library's calls go through it too).
void** importSlot(const char* function) {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    if (_stricmp(reinterpret_cast<const char*>(base + library->Name), "kernel32.dll") != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

// While it lives, every MoveFileExW of this process is counted, and `afterAttempt` runs after
// each one with its result.
class MoveAttempts {
 public:
  MoveAttempts() : slot_(importSlot("MoveFileExW")) {
    if (slot_) real_ = reinterpret_cast<MoveFunction>(swap(reinterpret_cast<void*>(&observed)));
    current_ = this;
  }
  ~MoveAttempts() {
    if (slot_) swap(reinterpret_cast<void*>(real_));
    current_ = nullptr;
  }
  MoveAttempts(const MoveAttempts&) = delete;
  MoveAttempts& operator=(const MoveAttempts&) = delete;

  bool installed() const { return slot_ != nullptr; }
  int count = 0;
  std::function<void(bool moved)> afterAttempt;

 private:
  void* swap(void* function) {
    DWORD protection = 0;
    VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &protection);
    void* previous = *slot_;
    *slot_ = function;
    VirtualProtect(slot_, sizeof(void*), protection, &protection);
    return previous;
  }

  static BOOL WINAPI observed(LPCWSTR from, LPCWSTR to, DWORD flags) {
    const BOOL moved = current_->real_(from, to, flags);
    const DWORD error = GetLastError();
    ++current_->count;
    if (current_->afterAttempt) current_->afterAttempt(moved != FALSE);
    SetLastError(error);
    return moved;
  }

  static inline MoveAttempts* current_ = nullptr;
  void** slot_ = nullptr;
  MoveFunction real_ = nullptr;
};

HANDLE holdWithoutDeleteSharing(const std::filesystem::path& target) {
  return CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace

TEST(WriteFileAtomicWindows, LockedTargetFailsAndStaysIntact) {
  testing_support::TempFolder dir;
  const auto target = dir / u8"verrouillé.vlx";
  testing_support::writeBytes(target, "old");
  HANDLE lock = holdWithoutDeleteSharing(target);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  MoveAttempts attempts;
  ASSERT_TRUE(attempts.installed());
  EXPECT_FALSE(vlv::writeFileAtomic(target, "new"));
  EXPECT_GT(attempts.count, 1) << "it gave up without trying again";
  CloseHandle(lock);
  EXPECT_EQ(testing_support::readBytes(target), "old");
  EXPECT_EQ(testing_support::entryNames(dir.path()), std::vector<std::string>{testing_support::utf8(u8"verrouillé.vlx")});
}

TEST(WriteFileAtomicWindows, LockReleasedDuringRetriesSucceeds) {
  testing_support::TempFolder dir;
  const auto target = dir / "busy.json";
  testing_support::writeBytes(target, "old");
  HANDLE lock = holdWithoutDeleteSharing(target);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  MoveAttempts attempts;
  ASSERT_TRUE(attempts.installed());
  bool refusedWhileHeld = false;
  attempts.afterAttempt = [&](bool moved) {
    if (lock == INVALID_HANDLE_VALUE) return;
    refusedWhileHeld = !moved;
    CloseHandle(lock);  // the other program lets go after the first attempt
    lock = INVALID_HANDLE_VALUE;
  };
  EXPECT_TRUE(vlv::writeFileAtomic(target, "new"));
  EXPECT_TRUE(refusedWhileHeld) << "the first attempt must have met the lock";
  EXPECT_EQ(testing_support::readBytes(target), "new");
  EXPECT_EQ(testing_support::entryNames(dir.path()), std::vector<std::string>{"busy.json"});
}
