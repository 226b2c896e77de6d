// Whether a Windows test program runs under Wine, whose system libraries (WinHTTP and its TLS
// stack) lack some behaviour of Windows' own; tests of that behaviour skip there.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_support {

inline bool underWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace testing_support
