// The Linux shell: command line, a GLFW window with an OpenGL 3 context, the GUI library's back
// ends and the frame loop around App. Platform code only; what the program does lives in App.
//
// Process-wide objects (window, context, GUI context, App) are made once and never destroyed:
// the process ends with them alive.
#include <GLFW/glfw3.h>

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include "explorer/shell/fonts_linux.h"
#include "explorer/shell/gui_setup.h"
#include "explorer/shell/placement.h"
#include "explorer/shell/renderer_opengl.h"
#include "explorer/shell/startup_work.h"
#include "plugin/texture.h"
#include "velvra_version.h"

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// From GLFW's native access; its header also wants the XRandR headers, which are not needed here.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}

namespace {

constexpr char windowTitle[] = "Velvra";

// Written by GLFW's callbacks during event polling, read by the frame loop; UI thread only.
int pendingWidth = 0;
int pendingHeight = 0;
bool repaintRequested = false;

// The text of GLFW's latest error, for the failure message; main thread only.
std::string lastGlfwError;

// The first line is what scripts and users look for; the second says what the window library met.
[[noreturn]] void failOpenGl(const std::string& detail) {
  std::fputs("Velvra: OpenGL 3 is not available.\n", stderr);
  std::fputs(("Velvra: " + detail + "\n").c_str(), stderr);
  std::fflush(stderr);
  // Without running exit handlers: the start-up's own threads may still be reading.
  std::_Exit(3);
}

// GLFW sizes and places the client area; the placement rule is about the outer rectangle.
struct FrameSize {
  int left = 0, top = 0, right = 0, bottom = 0;
};

FrameSize frameSize(GLFWwindow* window) {
  FrameSize frame;
  glfwGetWindowFrameSize(window, &frame.left, &frame.top, &frame.right, &frame.bottom);
  return frame;
}

// The minimum is outer too, and follows the scale of the monitor the window is on now.
void applyMinimumSize(GLFWwindow* window, float scale) {
  const FrameSize frame = frameSize(window);
  const int width = static_cast<int>(static_cast<float>(minWindowWidth) * scale) - frame.left - frame.right;
  const int height = static_cast<int>(static_cast<float>(minWindowHeight) * scale) - frame.top - frame.bottom;
  glfwSetWindowSizeLimits(window, width > 0 ? width : 1, height > 0 ? height : 1, GLFW_DONT_CARE, GLFW_DONT_CARE);
}

// A session window stays above the host and has no taskbar entry. The window manager reads the
// initial state when the window is mapped; GLFW sets "above" only when a window manager runs.
void markAsToolWindow(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  const Window handle = glfwGetX11Window(window);
  if (!display || handle == 0) return;
  const Atom stateAtom = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom wanted[] = {XInternAtom(display, "_NET_WM_STATE_ABOVE", False),
                         XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False)};

  std::vector<Atom> states;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, handle, stateAtom, 0, 64, False, XA_ATOM, &type, &format, &count, &remaining,
                         &data) == Success &&
      data) {
    if (format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      states.assign(atoms, atoms + count);
    }
    XFree(data);
  }
  for (const Atom atom : wanted) {
    bool present = false;
    for (const Atom state : states) present = present || state == atom;
    if (!present) states.push_back(atom);
  }
  XChangeProperty(display, handle, stateAtom, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
  XFlush(display);
}

std::string glfwSaid() { return lastGlfwError.empty() ? "no error text from GLFW" : "GLFW: " + lastGlfwError; }

// glfwInit fails mostly when there is no X server to talk to; without DISPLAY that is certain.
std::string initFailure() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return "no display: DISPLAY is not set (" + glfwSaid() + ")";
  return std::string("the window library could not start on DISPLAY=") + display + " (" + glfwSaid() + ")";
}

// A 3.2 core context where the driver has one, else any 3.0 context. Returns the window and the
// shading language version that goes with its context; without one, failed says why each attempt
// failed.
GLFWwindow* createWindow(int width, int height, bool floating, const char*& glslVersion, std::string& failed) {
  struct Attempt {
    int minor;
    bool core;
    const char* glsl;
  };
  for (const Attempt attempt : {Attempt{2, true, "#version 150"}, Attempt{0, false, "#version 130"}}) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, attempt.minor);
    if (attempt.core) {
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, floating ? GLFW_TRUE : GLFW_FALSE);
    lastGlfwError.clear();
    if (GLFWwindow* window = glfwCreateWindow(width, height, windowTitle, nullptr, nullptr)) {
      glslVersion = attempt.glsl;
      return window;
    }
    failed += failed.empty() ? "" : "; ";
    failed += (attempt.core ? "OpenGL 3.2 core: " : "OpenGL 3.0: ") + glfwSaid();
  }
  return nullptr;
}

// For the window tests (tests/e2e/x11_probe.c), read from outside as a window property: the
// frames drawn so far.
void publishFrames(GLFWwindow* window, unsigned long frames) {
  Display* display = glfwGetX11Display();
  const Window handle = glfwGetX11Window(window);
  if (!display || handle == 0) return;
  static const Atom property = XInternAtom(display, "_VELVRA_FRAMES", False);
  const long value = static_cast<long>(frames);
  XChangeProperty(display, handle, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

// Sleeps until input, a hand-back or the deadline, whichever comes first. X events that bring
// none of them (the window manager's property changes, say) go back to sleep.
void waitForFrame(GLFWwindow* window, App& app, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (std::isinf(seconds)) {
      glfwWaitEventsTimeout(longestNap);
    } else {
      const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
      if (left.count() <= 0) return;
      glfwWaitEventsTimeout(std::min(left.count(), longestNap));
    }
    if (app.frameWanted() || pendingWidth != 0 || repaintRequested || glfwWindowShouldClose(window)) return;
  }
}

// The last pointer position GLFW reported; main thread only.
double reportedX = -1, reportedY = -1;

// GLFW reports no position when the pointer comes back into the window where it last reported
// one, and while the pointer is outside a focused window the GUI library's back end polls it and
// takes the outside position as its last valid one. A pointer that leaves and comes back to the
// same spot (a pen lifted and set down again, scripted input) would then press buttons at the
// outside position: the entry says again where GLFW last saw it.
void keepPointerAcrossReentry(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    ImGui_ImplGlfw_CursorPosCallback(w, x, y);
    reportedX = x;
    reportedY = y;
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
    // A position that differs follows at once from GLFW itself and takes over.
    if (entered && reportedX >= 0) ImGui::GetIO().AddMousePosEvent(static_cast<float>(reportedX), static_cast<float>(reportedY));
  });
}

[[noreturn]] void runFrameLoop(GLFWwindow* window, GLFWmonitor* monitor, App& app) {
  const GLFWvidmode* mode = glfwGetVideoMode(monitor);
  const auto refresh = std::chrono::microseconds(1'000'000 / (mode && mode->refreshRate > 0 ? mode->refreshRate : 60));
  // Uncovered parts of the window are not kept by the X server: they are drawn again.
  glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { repaintRequested = true; });
  setFrameLoopWake(*app.shared, [] { glfwPostEmptyEvent(); });
  unsigned long frames = 0;
  double wait = 0.0;  // until the next frame is needed
  auto frameStart = std::chrono::steady_clock::now() - refresh;  // the first frame at once
  while (!glfwWindowShouldClose(window) && !app.done) {
    if (wait > 0.0) {
      waitForFrame(window, app, wait);
    } else {
      // Where the swap does not wait for the vertical blank (a virtual X server, some remote
      // displays), the loop waits out the rest of the refresh period itself.
      std::this_thread::sleep_until(frameStart + refresh);
      glfwPollEvents();
    }
    if (glfwWindowShouldClose(window)) break;
    frameStart = std::chrono::steady_clock::now();

    // However many size changes arrived, one viewport change with the last size.
    const bool shellEvent = pendingWidth != 0 || repaintRequested;
    if (pendingWidth != 0 && pendingHeight != 0) {
      glViewport(0, 0, pendingWidth, pendingHeight);
    }
    pendingWidth = pendingHeight = 0;
    repaintRequested = false;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    newGuiFrame();
    app.frame();
    ImGui::Render();
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    publishFrames(window, ++frames);
    wait = app.secondsUntilNextFrame(shellEvent);
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
      // A minimised window is not waited on by the swap, and nothing it draws is seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      wait = 0.0;
    }
  }
  glfwHideWindow(window);
  // Background threads (thumbnails, a download) end with the process; nothing is torn down.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  SessionRequest request;
  const std::vector<std::filesystem::path> args(argv, argv + argc);
  if (versionArgument(args)) {
    std::printf("velvra %s\n", vlv::version);
    return 0;
  }
  // Only request.json is judged before the window: a bad frame is no error, the window then opens
  // without one.
  std::string unusable;
  if (!readSessionArguments(args, request, FrameRead::later, &unusable)) {
    std::fprintf(stderr, "%s\n", unusable.c_str());  // before any window
    return 2;
  }
  const bool session = !request.sessionFolder.empty();
  std::vector<std::uint8_t> frameDisplay;
  StartupWork frameRead([&request, &frameDisplay] {
    readSessionFrame(request.sessionFolder, request);
    frameDisplay = vlv::rgbToDisplayPixels(request.frameRgb, request.frameW, request.frameH);
  });
  // The GUI library's context and its fonts need no window: they are made beside it. The main
  // thread touches the library only after finish().
  ImFont* headingFont = nullptr;
  StartupWork guiSetup([&headingFont] {
    const GuiFontFiles fonts = findGuiFontFiles();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    headingFont = loadGuiFonts(fonts.regular, fonts.heading);
  });

  glfwSetErrorCallback([](int, const char* text) { lastGlfwError = text ? text : ""; });
  if (!glfwInit()) failOpenGl(initFailure());
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  if (!monitor) failOpenGl("the X display has no monitor (" + glfwSaid() + ")");
  // The request's host window is a Windows handle: the window opens centred on the primary
  // monitor's work area instead.
  int areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
  glfwGetMonitorWorkarea(monitor, &areaX, &areaY, &areaWidth, &areaHeight);
  const PixelRect workArea{areaX, areaY, areaX + areaWidth, areaY + areaHeight};
  float scale = ImGui_ImplGlfw_GetContentScaleForMonitor(monitor);
  if (!(scale > 0.0f)) scale = 1.0f;  // some virtual monitors report no density
  const PixelRect outer = placeWindow(std::nullopt, workArea, scale);

  const char* glslVersion = nullptr;
  std::string windowFailure;
  GLFWwindow* window = createWindow(outer.width(), outer.height(), session, glslVersion, windowFailure);
  if (!window) failOpenGl("no window with an OpenGL 3 context: " + windowFailure);
  const FrameSize frame = frameSize(window);
  glfwSetWindowSize(window, outer.width() - frame.left - frame.right, outer.height() - frame.top - frame.bottom);
  glfwSetWindowPos(window, outer.left + frame.left, outer.top + frame.top);
  applyMinimumSize(window, scale);
  glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float) { applyMinimumSize(w, x); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow*, int width, int height) {
    pendingWidth = width;
    pendingHeight = height;
  });
  if (session) markAsToolWindow(window);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);  // the loop is paced by the display
  glfwGetFramebufferSize(window, &pendingWidth, &pendingHeight);

  guiSetup.finish();
  applyGuiStyle(scale);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  keepPointerAcrossReentry(window);
  ImGui_ImplOpenGL3_Init(glslVersion);

  frameRead.finish();
  App* app = new App(std::move(request), openGlRendererServices(headingFont), std::move(frameDisplay));

  glfwShowWindow(window);
  glfwFocusWindow(window);
  runFrameLoop(window, monitor, *app);
}
