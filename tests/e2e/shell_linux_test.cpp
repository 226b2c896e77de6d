// The Linux shell's own pieces against the real libraries: GPU images on an OpenGL context of
// the X server in $DISPLAY, the choice of font files through fontconfig, and the frame loop's
// wait ended by a hand-back from another thread.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "explorer/app/app.h"
#include "explorer/shell/fonts_linux.h"
#include "explorer/shell/renderer_opengl.h"
#include "tests/support/rgba_pattern.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::rgbaPattern;

// A hidden window with the kind of context the program makes.
class OpenGlImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!glfwInit()) return;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    window = glfwCreateWindow(64, 64, "shell test", nullptr, nullptr);
    if (window) glfwMakeContextCurrent(window);
  }
  void SetUp() override {
    if (!window) GTEST_SKIP() << "no OpenGL 3.2 context on this display";
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  static std::vector<std::uint8_t> contents(GpuImage image, std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height * 4));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
  }

  static inline GLFWwindow* window = nullptr;
};

TEST_F(OpenGlImages, KeepTheBytesAndRowsTheyWereGiven) {
  // Odd sizes: a row pitch that is no multiple of 8 or 16, and a single row or column.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{3, 2}, {1, 5}, {7, 1}, {33, 17}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto first = rgbaPattern(width, height, 1);
    const GpuImage image = createGlImage(width, height, first.data());
    ASSERT_NE(image, 0u);
    EXPECT_EQ(contents(image, width, height), first);

    const auto second = rgbaPattern(width, height, 100);
    updateGlImage(image, width, height, second.data());
    EXPECT_EQ(contents(image, width, height), second);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

TEST_F(OpenGlImages, ImagesAreIndependent) {
  const auto bytes = rgbaPattern(4, 4, 9);
  const GpuImage a = createGlImage(4, 4, bytes.data());
  const GpuImage b = createGlImage(4, 4, bytes.data());
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  const auto other = rgbaPattern(4, 4, 50);
  updateGlImage(b, 4, 4, other.data());
  EXPECT_EQ(contents(a, 4, 4), bytes);
  EXPECT_EQ(contents(b, 4, 4), other);
}

TEST_F(OpenGlImages, ReleaseDeletesTheTextureAndLeavesOtherImagesAlone) {
  const auto bytes = rgbaPattern(4, 4, 9);
  const GpuImage kept = createGlImage(4, 4, bytes.data());
  const GpuImage released = createGlImage(4, 4, bytes.data());
  ASSERT_NE(kept, 0u);
  ASSERT_NE(released, 0u);
  releaseGlImage(released);
  EXPECT_EQ(glIsTexture(static_cast<GLuint>(released)), GL_FALSE);
  releaseGlImage(0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(contents(kept, 4, 4), bytes);
}

TEST_F(OpenGlImages, RefusedImagesGiveNoHandleAndLeaveNoError) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  const std::vector<std::uint8_t> row(static_cast<std::size_t>(largest + 1) * 4, 0);
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    std::int32_t width, height;
    const std::uint8_t* pixels;
  };
  for (const Case& c : {Case{"zero width", 0, 1, pixel}, Case{"negative height", 1, -1, pixel},
                        Case{"no pixels", 1, 1, nullptr}, Case{"wider than the driver allows", largest + 1, 1, row.data()}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(createGlImage(c.width, c.height, c.pixels), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  updateGlImage(0, 1, 1, pixel);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(OpenGlImages, LeaveTheBindingAndUnpackStateAsFound) {
  // The GUI library's back end uploads its font pages with whatever state it finds.
  const auto bytes = rgbaPattern(2, 2, 3);
  const GpuImage bound = createGlImage(2, 2, bytes.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 5);

  const GpuImage image = createGlImage(3, 3, rgbaPattern(3, 3, 1).data());
  updateGlImage(image, 3, 3, rgbaPattern(3, 3, 2).data());
  EXPECT_EQ(contents(image, 3, 3), rgbaPattern(3, 3, 2));  // not read with the odd row length
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));

  GLint binding = 0, alignment = 0, rowLength = 0;
  updateGlImage(image, 3, 3, rgbaPattern(3, 3, 4).data());
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  EXPECT_EQ(static_cast<GpuImage>(binding), bound);
  EXPECT_EQ(alignment, 8);
  EXPECT_EQ(rowLength, 5);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// fontconfig limited to a folder holding some of the machine's Noto Sans faces.
class FontChoice : public ::testing::Test {
 protected:
  static constexpr const char* noto = "/usr/share/fonts/truetype/noto/";

  void SetUp() override {
    if (!std::filesystem::exists(std::string(noto) + "NotoSans-Regular.ttf")) GTEST_SKIP() << "fonts-noto-core missing";
    if (const char* old = std::getenv("FONTCONFIG_FILE")) saved_ = old;
  }
  void TearDown() override {
    if (saved_.empty()) ::unsetenv("FONTCONFIG_FILE");
    else ::setenv("FONTCONFIG_FILE", saved_.c_str(), 1);
  }

  GuiFontFiles chooseAmong(const std::vector<std::string>& faces) {
    const auto fonts = folder_ / "fonts";
    std::filesystem::remove_all(fonts);
    std::filesystem::create_directories(fonts);
    for (const std::string& face : faces) std::filesystem::create_symlink(std::string(noto) + face, fonts / face);
    const auto config = folder_ / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig><dir>"
                          << fonts.string() << "</dir><cachedir>" << (folder_ / "cache").string()
                          << "</cachedir></fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
    return findGuiFontFiles();
  }
  std::string name(const std::filesystem::path& file) { return file.empty() ? "" : file.filename().string(); }

  testing_support::TempFolder folder_;
  std::string saved_;
};

TEST_F(FontChoice, HeadingIsABolderUprightFaceOfTheRegularFamilyOrNone) {
  struct Case {
    std::vector<std::string> faces;
    const char* regular;
    const char* heading;
  };
  const Case cases[] = {
      {{"NotoSans-Regular.ttf", "NotoSans-Bold.ttf", "NotoSans-Italic.ttf"}, "NotoSans-Regular.ttf", "NotoSans-Bold.ttf"},
      // fontconfig answers a semibold request with the regular face itself, or an italic one.
      {{"NotoSans-Regular.ttf"}, "NotoSans-Regular.ttf", ""},
      {{"NotoSans-Regular.ttf", "NotoSans-BoldItalic.ttf"}, "NotoSans-Regular.ttf", ""},
      // No upright regular face: the library's built-in font, for headings too.
      {{"NotoSans-Italic.ttf", "NotoSans-BoldItalic.ttf"}, "", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.faces));
    const GuiFontFiles files = chooseAmong(c.faces);
    EXPECT_EQ(name(files.regular), c.regular);
    EXPECT_EQ(name(files.heading), c.heading);
  }
}

// Without a fontconfig that loads, no faces: the GUI library's built-in font, for headings too.
TEST(FontChoiceWithoutFontconfig, LeavesTheBuiltInFont) {
  const char* path = std::getenv("LD_LIBRARY_PATH");
  if (path == nullptr || std::string(path).find("no-fontconfig") == std::string::npos) {
    GTEST_SKIP() << "needs the CTest entry's library path";
  }
  for (int i = 0; i < 2; ++i) {
    const GuiFontFiles files = findGuiFontFiles();
    EXPECT_TRUE(files.regular.empty()) << files.regular;
    EXPECT_TRUE(files.heading.empty()) << files.heading;
  }
}

// The frame loop's wake, as the shell sets it: an idle loop waiting without a deadline ends its
// wait when another thread hands a task back, each time (a lost wake would hang the test).
TEST_F(OpenGlImages, AHandBackFromAnotherThreadEndsTheLoopsWait) {
  App::Shared shared;
  setFrameLoopWake(shared, [] { glfwPostEmptyEvent(); });
  glfwPollEvents();  // nothing left over from the other tests
  for (int round = 0; round < 3; ++round) {
    std::thread worker([&] { postUiTask(shared, [] {}); });
    glfwWaitEvents();
    worker.join();
    std::lock_guard lock(shared.mutex);
    EXPECT_EQ(shared.uiTasks.size(), 1u);
    shared.uiTasks.clear();
  }
}

}  // namespace
