// Looks at and pokes the program's main window from outside, for the end-to-end tests under Wine.
//   window_probe rect               one JSON line: the window (class "VelvraExplorer") and the
//                                   primary work area; "found": false when there is no window.
//                                   With the frame loop's counters and the probe's clock
//                                   ("ticks": ms before and after reading them)
//   window_probe watch              prints "ready", then waits until such a window exists (even
//                                   hidden) and prints it as `rect` does; ends also on
//                                   `end-watch`, after one more look, printing {"found":false}
//                                   when it saw none
//   window_probe end-watch          ends the running `watch`
//   window_probe close              posts WM_CLOSE to it
//   window_probe size W H           asks it for that outer size, as dragging its border would
//   window_probe minimise           minimises it, as its taskbar button would
//   window_probe restore            restores it from minimised
//   window_probe run PROGRAM [ARGS] starts the program as the host effect does, from a Windows
//                                   process, waits for it and prints {"exitCode": N}; killing
//                                   the probe kills the program too
//   window_probe host L T R B [min] a plain visible window at that outer rectangle (minimised
//                                   with "min"); prints its handle in decimal, then pumps
//                                   messages until killed
// Every mode ends by itself after a few minutes, so a test that forgets one leaves nothing behind.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

constexpr wchar_t targetClass[] = L"VelvraExplorer";
constexpr DWORD lifetimeMs = 300'000;

HWND findTarget() { return FindWindowW(targetClass, nullptr); }

void printRect(HWND window) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  if (!window) {
    std::printf("{\"found\":false,\"workArea\":[%ld,%ld,%ld,%ld]}\n", work.left, work.top, work.right, work.bottom);
  } else {
    RECT r{};
    GetWindowRect(window, &r);
    // The client area on the screen: what the program draws, without the frame.
    RECT client{};
    GetClientRect(window, &client);
    POINT clientTopLeft{0, 0};
    ClientToScreen(window, &clientTopLeft);
    const auto exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    // The frame loop's own account (main_windows.cpp), kept in window properties, between two
    // readings of the clock.
    const ULONGLONG before = GetTickCount64();
    const auto loop = [window](const wchar_t* name) {
      return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(GetPropW(window, name)));
    };
    const unsigned long long buffers = loop(L"VelvraBuffers");
    const unsigned long long frames = loop(L"VelvraFrames");
    const unsigned long long occluded = loop(L"VelvraOccluded");
    const unsigned long long resizes = loop(L"VelvraResizes");
    const ULONGLONG after = GetTickCount64();
    std::printf(
        "{\"found\":true,\"left\":%ld,\"top\":%ld,\"right\":%ld,\"bottom\":%ld,\"visible\":%s,"
        "\"topmost\":%s,\"toolwindow\":%s,\"exStyle\":%lu,\"workArea\":[%ld,%ld,%ld,%ld],"
        "\"client\":[%ld,%ld,%ld,%ld],\"iconic\":%s,\"frames\":%llu,\"occluded\":%llu,\"resizes\":%llu,"
        "\"buffers\":[%llu,%llu],\"ticks\":[%llu,%llu]}\n",
        r.left, r.top, r.right, r.bottom, IsWindowVisible(window) ? "true" : "false",
        (exStyle & WS_EX_TOPMOST) ? "true" : "false", (exStyle & WS_EX_TOOLWINDOW) ? "true" : "false",
        static_cast<unsigned long>(exStyle), work.left, work.top, work.right, work.bottom, clientTopLeft.x,
        clientTopLeft.y, clientTopLeft.x + client.right, clientTopLeft.y + client.bottom,
        IsIconic(window) ? "true" : "false", frames, occluded, resizes, buffers >> 16, buffers & 0xffff,
        static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
  }
  std::fflush(stdout);
}

constexpr wchar_t endWatchEvent[] = L"VelvraProbeEndWatch";

int watch() {
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, endWatchEvent);
  if (!ended) return 1;
  ResetEvent(ended);
  std::printf("ready\n");
  std::fflush(stdout);
  const ULONGLONG end = GetTickCount64() + lifetimeMs;
  while (GetTickCount64() < end) {
    const bool last = WaitForSingleObject(ended, 1) == WAIT_OBJECT_0;
    if (HWND window = findTarget()) {
      printRect(window);
      return 0;
    }
    if (last) {
      std::printf("{\"found\":false}\n");
      std::fflush(stdout);
      return 0;
    }
  }
  return 1;
}

int endWatch() {
  HANDLE ended = OpenEventW(EVENT_MODIFY_STATE, FALSE, endWatchEvent);
  const bool sent = ended && SetEvent(ended);
  std::printf("{\"ended\":%s}\n", sent ? "true" : "false");
  std::fflush(stdout);
  return sent ? 0 : 1;
}

int postClose() {
  HWND window = findTarget();
  const bool posted = window && PostMessageW(window, WM_CLOSE, 0, 0);
  std::printf("{\"posted\":%s}\n", posted ? "true" : "false");
  std::fflush(stdout);
  return posted ? 0 : 1;
}

int resize(long width, long height) {
  HWND window = findTarget();
  const bool sized = window && SetWindowPos(window, nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height),
                                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  std::printf("{\"sized\":%s}\n", sized ? "true" : "false");
  std::fflush(stdout);
  return sized ? 0 : 1;
}

int minimise() {
  HWND window = findTarget();
  if (window) ShowWindow(window, SW_MINIMIZE);
  const bool done = window && IsIconic(window);
  std::printf("{\"minimised\":%s}\n", done ? "true" : "false");
  std::fflush(stdout);
  return done ? 0 : 1;
}

int restore() {
  HWND window = findTarget();
  if (window) ShowWindow(window, SW_RESTORE);
  const bool done = window && !IsIconic(window);
  std::printf("{\"restored\":%s}\n", done ? "true" : "false");
  std::fflush(stdout);
  return done ? 0 : 1;
}

LRESULT CALLBACK hostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

int host(long left, long top, long right, long bottom, bool minimised) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = hostProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"VelvraProbeHost";
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Host", WS_OVERLAPPEDWINDOW, static_cast<int>(left),
                                static_cast<int>(top), static_cast<int>(right - left), static_cast<int>(bottom - top),
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) return 1;
  ShowWindow(window, minimised ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
  SetTimer(window, 1, lifetimeMs, nullptr);
  std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

// The exit code as a Windows parent sees it. Under Wine the Linux status of a process that has
// already set its exit code can still be a signal from Wine's own teardown.
int run(int argc, wchar_t** argv) {
  std::wstring commandLine;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) commandLine += L' ';
    commandLine += L'"';
    commandLine += argv[i];
    commandLine += L'"';
  }
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) return 1;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    std::printf("{\"started\":false}\n");
    return 1;
  }
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  if (WaitForSingleObject(process.hProcess, lifetimeMs) != WAIT_OBJECT_0) {
    TerminateJobObject(job, 1);
    std::printf("{\"timedOut\":true}\n");
    return 1;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  std::printf("{\"exitCode\":%lu}\n", static_cast<unsigned long>(exitCode));
  std::fflush(stdout);
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: window_probe rect | watch | end-watch | close | size W H | minimise | restore | run PROGRAM [ARGS] | host L T R B [min]\n");
  return 2;
}

long number(const wchar_t* text) { return std::wcstol(text, nullptr, 10); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return usage();
  const std::wstring_view mode = argv[1];
  if (mode == L"rect" && argc == 2) {
    printRect(findTarget());
    return 0;
  }
  if (mode == L"watch" && argc == 2) return watch();
  if (mode == L"end-watch" && argc == 2) return endWatch();
  if (mode == L"close" && argc == 2) return postClose();
  if (mode == L"size" && argc == 4) return resize(number(argv[2]), number(argv[3]));
  if (mode == L"minimise" && argc == 2) return minimise();
  if (mode == L"restore" && argc == 2) return restore();
  if (mode == L"run" && argc >= 3) return run(argc, argv);
  if (mode == L"host" && (argc == 6 || argc == 7)) {
    const bool minimised = argc == 7 && std::wstring_view(argv[6]) == L"min";
    return host(number(argv[2]), number(argv[3]), number(argv[4]), number(argv[5]), minimised);
  }
  return usage();
}
