// The Windows shell: command line, window, Direct3D 11, the GUI library's back ends and the
// frame loop around App. Platform code only; what the program does lives in App.
//
// Process-wide objects (window, device, GUI context, App) are made once and never destroyed:
// the process ends with them alive.
#include <windows.h>
#include <windowsx.h>

#include <d3d11.h>
#include <dwmapi.h>
#include <shellapi.h>

#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/session/session_request.h"
#include "explorer/shell/command_line.h"
#include "explorer/shell/gui_frame.h"
#include "explorer/shell/gui_setup.h"
#include "explorer/shell/placement.h"
#include "explorer/shell/renderer_d3d11.h"
#include "explorer/shell/startup_work.h"
#include "plugin/texture.h"
#include "velvra_version.h"

// As the back end's header asks: declared here so that it does not need <windows.h>.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

#ifndef DWMWA_USE_IMMERSIVE_DARK_MODE
#define DWMWA_USE_IMMERSIVE_DARK_MODE 20  // missing from older mingw-w64 headers
#endif

namespace {

constexpr wchar_t windowClassName[] = L"VelvraExplorer";
constexpr wchar_t windowTitle[] = L"Velvra";

// Written by the window procedure, read by the frame loop; UI thread only.
bool closeRequested = false;
bool repaintRequested = false;
UINT pendingWidth = 0;
UINT pendingHeight = 0;
// Set by postUiTask from any thread; ends the frame loop's wait for messages.
HANDLE wakeEvent = nullptr;

ID3D11Device* device = nullptr;
ID3D11DeviceContext* context = nullptr;
IDXGISwapChain* swapChain = nullptr;
ID3D11RenderTargetView* renderTarget = nullptr;  // absent between a resize and its re-creation

std::vector<std::filesystem::path> commandLineArguments() {
  std::vector<std::filesystem::path> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

// A GUI program has no console: text goes to a handle its starter passed down (a pipe or a file),
// and nowhere when there is none.
void writeToInherited(DWORD which, const std::string& text) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

PixelRect toPixelRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The host's outer rectangle (absent when it is minimised or unreadable) and the monitor to open
// on: the one the host overlaps most, else the primary one.
struct Placement {
  std::optional<PixelRect> host;
  PixelRect workArea;
  float scale = 1.0f;
};

Placement choosePlacement(std::int64_t hostWindow) {
  Placement placement;
  HMONITOR monitor = nullptr;
  const auto host = reinterpret_cast<HWND>(static_cast<INT_PTR>(hostWindow));
  if (hostWindow != 0 && IsWindow(host)) {
    if (IsIconic(host)) {
      WINDOWPLACEMENT wp{};
      wp.length = sizeof wp;
      if (GetWindowPlacement(host, &wp)) {
        RECT restored = wp.rcNormalPosition;
        // Restored positions of ordinary top-level windows are relative to the primary work area.
        if (!(GetWindowLongW(host, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) {
          RECT primaryWork{};
          if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &primaryWork, 0)) {
            OffsetRect(&restored, primaryWork.left, primaryWork.top);
          }
        }
        monitor = MonitorFromRect(&restored, MONITOR_DEFAULTTONULL);
      }
    } else {
      RECT outer{};
      if (GetWindowRect(host, &outer)) {
        placement.host = toPixelRect(outer);
        monitor = MonitorFromRect(&outer, MONITOR_DEFAULTTONULL);
      }
    }
  }
  if (!monitor) monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);

  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    placement.workArea = toPixelRect(info.rcWork);
  } else {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    placement.workArea = toPixelRect(work);
  }
  placement.scale = ImGui_ImplWin32_GetDpiScaleForMonitor(monitor);
  return placement;
}

bool createRenderTarget() {
  ID3D11Texture2D* backBuffer = nullptr;
  if (FAILED(swapChain->GetBuffer(0, IID_PPV_ARGS(&backBuffer))) || !backBuffer) return false;
  const HRESULT made = device->CreateRenderTargetView(backBuffer, nullptr, &renderTarget);
  backBuffer->Release();
  if (FAILED(made)) renderTarget = nullptr;
  return renderTarget != nullptr;
}

// The failing call and HRESULT behind "Direct3D 11 is not available", for standard error.
char direct3dFailure[160] = "";

void noteFailure(const char* call, HRESULT result) {
  std::snprintf(direct3dFailure, sizeof direct3dFailure, "%s failed with HRESULT 0x%08lX", call,
                static_cast<unsigned long>(result));
}

// Hardware first, then the software rasteriser; a device without a render target ends the search.
bool startDirect3d(HWND window) {
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.Width = 0;  // from the client area
  desc.BufferDesc.Height = 0;
  desc.BufferDesc.RefreshRate.Numerator = 0;
  desc.BufferDesc.RefreshRate.Denominator = 0;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.BufferDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
  desc.BufferDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
  desc.SampleDesc.Count = 1;
  desc.SampleDesc.Quality = 0;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.OutputWindow = window;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  desc.Flags = 0;

  constexpr D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  for (const D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    D3D_FEATURE_LEVEL level{};
    const HRESULT made = D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                                       &desc, &swapChain, &device, &level, &context);
    if (SUCCEEDED(made) && swapChain && device && context) {
      if (createRenderTarget()) return true;
      std::snprintf(direct3dFailure, sizeof direct3dFailure, "no render target for the swap chain's back buffer");
      return false;
    }
    noteFailure(driver == D3D_DRIVER_TYPE_HARDWARE ? "D3D11CreateDeviceAndSwapChain (hardware)"
                                                   : "D3D11CreateDeviceAndSwapChain (WARP)",
                made);
  }
  return false;
}

// A pointer that comes back into the window where it left it brings no WM_MOUSEMOVE, and while it
// was outside the GUI library's back end took the outside position as the mouse's: a press there
// (a pen set down again, scripted input) would miss what is under it. Each press says where it is.
void placePointerAtPress(UINT message, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK:
      if (ImGui::GetCurrentContext()) {
        ImGui::GetIO().AddMousePosEvent(static_cast<float>(GET_X_LPARAM(lParam)), static_cast<float>(GET_Y_LPARAM(lParam)));
      }
      break;
    default:
      break;
  }
}

LRESULT WINAPI windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  placePointerAtPress(message, lParam);
  if (ImGui_ImplWin32_WndProcHandler(window, message, wParam, lParam)) return 1;
  switch (message) {
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) {
        pendingWidth = LOWORD(lParam);
        pendingHeight = HIWORD(lParam);
      }
      return 0;
    case WM_PAINT:
      // Parts uncovered while the loop waits are drawn again by the next frame.
      repaintRequested = true;
      ValidateRect(window, nullptr);
      return 0;
    case WM_CLOSE:
      closeRequested = true;  // the frame loop ends; the window is never destroyed
      return 0;
    case WM_GETMINMAXINFO: {
      // Follows the window's current DPI, unlike the interface, which keeps the start scale.
      const float d = static_cast<float>(GetDpiForWindow(window)) / 96.0f;
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize.x = static_cast<LONG>(static_cast<float>(minWindowWidth) * d);
      limits->ptMinTrackSize.y = static_cast<LONG>(static_cast<float>(minWindowHeight) * d);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// For the window tests (tools/wine/window_probe.cpp), read from outside as window properties:
// frames presented and presents the system called occluded, set every frame drawn; swap-chain resizes
// and the buffers' size as width << 16 | height, set only when they change.
void publishFrames(HWND window, UINT_PTR frames, UINT_PTR occluded) {
  SetPropW(window, L"VelvraFrames", reinterpret_cast<HANDLE>(frames));
  SetPropW(window, L"VelvraOccluded", reinterpret_cast<HANDLE>(occluded));
}

void publishBuffers(HWND window, UINT_PTR resizes) {
  DXGI_SWAP_CHAIN_DESC desc{};
  swapChain->GetDesc(&desc);
  SetPropW(window, L"VelvraResizes", reinterpret_cast<HANDLE>(resizes));
  SetPropW(window, L"VelvraBuffers",
           reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(desc.BufferDesc.Width) << 16 | desc.BufferDesc.Height));
}

// Sleeps until a message, a hand-back or the deadline, whichever comes first. Messages that bring
// none of them (the system's own bookkeeping) go back to sleep.
void waitForFrame(App& app, double seconds) {
  const ULONGLONG deadline = std::isinf(seconds) ? 0 : GetTickCount64() + static_cast<ULONGLONG>(std::ceil(seconds * 1000));
  for (;;) {
    DWORD timeout = static_cast<DWORD>(longestNap * 1000);
    if (deadline != 0) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return;
      timeout = std::min(timeout, static_cast<DWORD>(deadline - now));
    }
    if (MsgWaitForMultipleObjectsEx(1, &wakeEvent, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED) return;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (app.frameWanted() || (pendingWidth != 0 && pendingHeight != 0) || repaintRequested || closeRequested) return;
  }
}

// The display's refresh period; 60 Hz where the system does not say.
std::chrono::microseconds refreshPeriod() {
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  const DWORD hertz = EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1
                          ? mode.dmDisplayFrequency
                          : 60;
  return std::chrono::microseconds(1'000'000 / hertz);
}

[[noreturn]] void runFrameLoop(HWND window, App& app) {
  const auto refresh = refreshPeriod();
  auto frameStart = std::chrono::steady_clock::now() - refresh;  // the first frame at once
  UINT_PTR frames = 0, occluded = 0, resizes = 0;
  publishBuffers(window, resizes);
  wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wakeEvent) setFrameLoopWake(*app.shared, [] { SetEvent(wakeEvent); });
  double wait = 0.0;  // until the next frame is needed
  while (!closeRequested && !app.done) {
    if (wait > 0.0 && wakeEvent) {
      waitForFrame(app, wait);
    } else {
      // Where Present does not wait for the vertical blank (Wine on a virtual X server, some
      // remote sessions), the loop waits out the rest of the refresh period itself.
      std::this_thread::sleep_until(frameStart + refresh);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    if (closeRequested) break;
    frameStart = std::chrono::steady_clock::now();

    // However many WM_SIZE arrived, one resize with the last size.
    const bool shellEvent = (pendingWidth != 0 && pendingHeight != 0) || repaintRequested;
    repaintRequested = false;
    if (pendingWidth != 0 && pendingHeight != 0) {
      if (renderTarget) {
        renderTarget->Release();
        renderTarget = nullptr;
      }
      swapChain->ResizeBuffers(0, pendingWidth, pendingHeight, DXGI_FORMAT_UNKNOWN, 0);
      pendingWidth = pendingHeight = 0;
      publishBuffers(window, ++resizes);
    }
    // Made again after a resize; when that fails it is tried again each frame.
    if (!renderTarget) createRenderTarget();

    ImGui_ImplDX11_NewFrame();
    ImGui_ImplWin32_NewFrame();
    newGuiFrame();
    app.frame();
    ImGui::Render();
    if (renderTarget) {
      context->OMSetRenderTargets(1, &renderTarget, nullptr);
      context->ClearRenderTargetView(renderTarget, clearColour);
      ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
    }
    // Minimised or hidden, or nothing to draw into: no need to spin.
    const bool hidden = swapChain->Present(1, 0) == DXGI_STATUS_OCCLUDED;
    if (hidden) ++occluded;
    publishFrames(window, ++frames, occluded);
    wait = app.secondsUntilNextFrame(shellEvent);
    if (hidden || !renderTarget) {
      Sleep(50);
      wait = 0.0;
    }
  }
  ShowWindow(window, SW_HIDE);
  // Ends at once: background threads (thumbnails, a download) die where they are and no DLL is
  // told to detach, so none can wait on a lock that a killed thread held.
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);  // not reached
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  SessionRequest request;
  const std::vector<std::filesystem::path> args = commandLineArguments();
  if (versionArgument(args)) {
    writeToInherited(STD_OUTPUT_HANDLE, std::string("velvra ") + vlv::version + "\n");
    return 0;
  }
  // Only request.json is judged before the window: a bad frame is no error, the window then opens
  // without one.
  std::string unusable;
  if (!readSessionArguments(args, request, FrameRead::later, &unusable)) {
    writeToInherited(STD_ERROR_HANDLE, unusable + "\n");
    return 2;
  }
  std::vector<std::uint8_t> frameDisplay;
  StartupWork frameRead([&request, &frameDisplay] {
    readSessionFrame(request.sessionFolder, request);
    frameDisplay = vlv::rgbToDisplayPixels(request.frameRgb, request.frameW, request.frameH);
  });

  // Fails under Wine, which still makes the process per-monitor aware; not an error either way.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_CLASSDC;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = windowClassName;
  RegisterClassExW(&windowClass);

  const Placement placement = choosePlacement(request.hostWindow);
  const PixelRect rect = placeWindow(placement.host, placement.workArea, placement.scale);

  // With a session the window floats over the host and has no taskbar button.
  const DWORD exStyle = request.sessionFolder.empty() ? 0 : WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  HWND window = CreateWindowExW(exStyle, windowClassName, windowTitle, WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                                rect.left, rect.top, rect.width(), rect.height(), nullptr, nullptr, instance,
                                nullptr);
  if (window) {
    const BOOL dark = TRUE;
    DwmSetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
  }
  if (!window) noteFailure("CreateWindowExW", HRESULT_FROM_WIN32(GetLastError()));
  if (!window || !startDirect3d(window)) {
    std::fprintf(stderr, "Velvra: Direct3D 11 is not available.\nVelvra: %s\n", direct3dFailure);
    std::fflush(stderr);
    MessageBoxW(nullptr, L"Velvra: Direct3D 11 is not available.", windowTitle, MB_OK | MB_ICONERROR | MB_TOPMOST);
    frameRead.finish();  // nothing of the start-up's is still running as the process ends
    return 3;
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  applyGuiStyle(placement.scale);
  std::filesystem::path fonts;
  wchar_t windowsFolder[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windowsFolder, MAX_PATH);
  if (length > 0 && length < MAX_PATH) fonts = std::filesystem::path(windowsFolder) / L"Fonts";
  ImFont* headingFont =
      fonts.empty() ? loadGuiFonts({}, {}) : loadGuiFonts(fonts / L"segoeui.ttf", fonts / L"seguisb.ttf");
  ImGui_ImplWin32_Init(window);
  ImGui_ImplDX11_Init(device, context);

  frameRead.finish();
  App* app = new App(std::move(request), d3d11RendererServices(*device, *context, headingFont), std::move(frameDisplay));

  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  runFrameLoop(window, *app);
}
