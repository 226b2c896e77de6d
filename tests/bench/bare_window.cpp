// The comparison for the start-up and idle benchmarks: a bare GLFW window with an OpenGL 3
// context, made the way the program makes its own (hidden, same size, same context attempts,
// swap interval 1), that clears to the program's background colour and paces its loop to the
// refresh period. It draws nothing else and loads nothing.
//
//   bare_window [--width 1240] [--height 740] [--seconds S] [--frame-times FILE]
//   (S: end by itself after S seconds; FILE: a line a frame, the microseconds since the frame
//   before began, as the program writes under VELVRA_FRAME_TIMES)
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  int width = 1240, height = 740;
  double seconds = 0;
  const char* frameTimesPath = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--width") == 0) width = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--height") == 0) height = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--frame-times") == 0) frameTimesPath = argv[i + 1];
  }
  if (!glfwInit()) return 3;
  GLFWwindow* window = nullptr;
  for (const int minor : {2, 0}) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
    if (minor == 2) {
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window = glfwCreateWindow(width, height, "Velvra", nullptr, nullptr);
    if (window) break;
  }
  if (!window) return 3;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  glfwShowWindow(window);
  const auto refresh = std::chrono::microseconds(1'000'000 / 60);
  std::FILE* frameTimes = frameTimesPath ? std::fopen(frameTimesPath, "w") : nullptr;
  const auto start = std::chrono::steady_clock::now();
  auto lastFrameStart = start;
  while (!glfwWindowShouldClose(window)) {
    const auto frameStart = std::chrono::steady_clock::now();
    if (frameTimes) {
      std::fprintf(frameTimes, "%lld 0\n",
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::microseconds>(frameStart - lastFrameStart).count()));
      lastFrameStart = frameStart;
    }
    if (seconds > 0 && frameStart - start >= std::chrono::duration<double>(seconds)) break;
    glfwPollEvents();
    glClearColor(0.114f, 0.114f, 0.125f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    std::this_thread::sleep_until(frameStart + refresh);
  }
  if (frameTimes) std::fclose(frameTimes);
  return 0;
}
