// The Windows build's comparison for the start-up, idle and memory benchmarks: a bare Win32 window
// with a Direct3D 11 swap chain, made the way the program makes its own (per-monitor DPI aware,
// same class style and window style, same swap chain, hardware then WARP, created hidden and shown
// last, centred on the primary work area), that clears to the program's background colour and
// presents with a sync interval of 1. It draws nothing else and loads nothing. A present that comes
// back before the refresh period is over (Wine on a display without a vertical blank) is followed
// by a sleep for the rest, so the loop runs at the display's pace.
//
//   bare_window [--width 1240] [--height 740] [--seconds S] [--frame-times FILE]
//   (W x H: the outer size, as the program's window at 100 %; S: end by itself after S seconds;
//   FILE: a line a frame, the microseconds since the frame before began and 0, as the program
//   writes under VELVRA_FRAME_TIMES)
#include <windows.h>

#include <d3d11.h>
#include <dwmapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>

#ifndef DWMWA_USE_IMMERSIVE_DARK_MODE
#define DWMWA_USE_IMMERSIVE_DARK_MODE 20
#endif

namespace {

bool closeRequested = false;
UINT pendingWidth = 0;
UINT pendingHeight = 0;

LRESULT WINAPI windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) {
        pendingWidth = LOWORD(lParam);
        pendingHeight = HIWORD(lParam);
      }
      return 0;
    case WM_PAINT:
      ValidateRect(window, nullptr);
      return 0;
    case WM_CLOSE:
      closeRequested = true;
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

long long microsecondsBetween(const LARGE_INTEGER& from, const LARGE_INTEGER& to, const LARGE_INTEGER& frequency) {
  return (to.QuadPart - from.QuadPart) * 1'000'000 / frequency.QuadPart;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int width = 1240, height = 740;
  double seconds = 0;
  const wchar_t* frameTimesPath = nullptr;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i + 1 < argc; i += 2) {
    if (std::wcscmp(argv[i], L"--width") == 0) width = static_cast<int>(std::wcstol(argv[i + 1], nullptr, 10));
    if (std::wcscmp(argv[i], L"--height") == 0) height = static_cast<int>(std::wcstol(argv[i + 1], nullptr, 10));
    if (std::wcscmp(argv[i], L"--seconds") == 0) seconds = std::wcstod(argv[i + 1], nullptr);
    if (std::wcscmp(argv[i], L"--frame-times") == 0) frameTimesPath = argv[i + 1];
  }

  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_CLASSDC;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"VelvraBareWindow";
  RegisterClassExW(&windowClass);

  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int left = work.left + (work.right - work.left - width) / 2;
  const int top = work.top + (work.bottom - work.top - height) / 2;
  // Titled as the program is, so the X-side probe finds either by the same name.
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Velvra", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                                left, top, width, height, nullptr, nullptr, instance, nullptr);
  if (!window) return 3;
  const BOOL dark = TRUE;
  DwmSetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);

  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.OutputWindow = window;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  IDXGISwapChain* swapChain = nullptr;
  constexpr D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  for (const D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    D3D_FEATURE_LEVEL level{};
    if (SUCCEEDED(D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &desc,
                                                &swapChain, &device, &level, &context))) {
      break;
    }
  }
  if (!swapChain || !device || !context) return 3;
  ID3D11RenderTargetView* renderTarget = nullptr;
  const auto makeRenderTarget = [&] {
    ID3D11Texture2D* backBuffer = nullptr;
    if (SUCCEEDED(swapChain->GetBuffer(0, IID_PPV_ARGS(&backBuffer))) && backBuffer) {
      if (FAILED(device->CreateRenderTargetView(backBuffer, nullptr, &renderTarget))) renderTarget = nullptr;
      backBuffer->Release();
    }
  };
  makeRenderTarget();
  if (!renderTarget) return 3;

  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);

  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  const DWORD hertz = EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1
                          ? mode.dmDisplayFrequency
                          : 60;
  const long long refresh = 1'000'000 / hertz;
  std::FILE* frameTimes = frameTimesPath ? _wfopen(frameTimesPath, L"w") : nullptr;
  constexpr float clearColour[4] = {0.114f, 0.114f, 0.125f, 1.0f};
  LARGE_INTEGER frequency, start, lastFrameStart, frameStart, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  lastFrameStart = start;
  while (!closeRequested) {
    QueryPerformanceCounter(&frameStart);
    if (frameTimes) {
      std::fprintf(frameTimes, "%lld 0\n", microsecondsBetween(lastFrameStart, frameStart, frequency));
      std::fflush(frameTimes);
      lastFrameStart = frameStart;
    }
    if (seconds > 0 && static_cast<double>(microsecondsBetween(start, frameStart, frequency)) >= seconds * 1e6) break;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (pendingWidth != 0 && pendingHeight != 0) {
      renderTarget->Release();
      renderTarget = nullptr;
      swapChain->ResizeBuffers(0, pendingWidth, pendingHeight, DXGI_FORMAT_UNKNOWN, 0);
      pendingWidth = pendingHeight = 0;
      makeRenderTarget();
      if (!renderTarget) return 3;
    }
    context->OMSetRenderTargets(1, &renderTarget, nullptr);
    context->ClearRenderTargetView(renderTarget, clearColour);
    swapChain->Present(1, 0);
    QueryPerformanceCounter(&now);
    const long long left_us = refresh - microsecondsBetween(frameStart, now, frequency);
    if (left_us > 1000) Sleep(static_cast<DWORD>(left_us / 1000));
  }
  if (frameTimes) std::fclose(frameTimes);
  // As the program ends: at once, with the device and the window alive.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}
