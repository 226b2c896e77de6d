// The velvra-composite tool as its users run it: a process started with a session folder, a
// thumbnail and an output path, checked by its exit code, its standard error and the file it
// leaves. Its pictures are held against the compositor run here, in this process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "explorer/session/session_request.h"
#include "plugin/compositor.h"
#include "plugin/texture.h"
#include "tests/support/hostile_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tool_process.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

// A PNG reader of this file's own, to look at what the tool wrote.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::readBytes;
using testing_support::runTool;
using testing_support::toolPath;
using testing_support::TempFolder;
using testing_support::writeBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr int frameW = 40;
constexpr int frameH = 24;

void appendTo(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// frame.rgb of a frame with a horizontal red ramp, a vertical green ramp and a blue pattern.
std::string frameBytes() {
  std::string bytes;
  for (int y = 0; y < frameH; ++y) {
    for (int x = 0; x < frameW; ++x) {
      bytes += static_cast<char>(x * 255 / (frameW - 1));
      bytes += static_cast<char>(y * 255 / (frameH - 1));
      bytes += static_cast<char>(((x + 2 * y) % 7) * 40);
    }
  }
  return bytes;
}

// A 16 x 10 picture of coloured stripes with a bright corner, encoded as the service's thumbnails are.
std::string thumbnailBytes(bool png) {
  Bytes rgb;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool corner = x < 4 && y < 3;
      rgb.push_back(static_cast<std::uint8_t>(corner ? 250 : (x % 4) * 60));
      rgb.push_back(static_cast<std::uint8_t>(corner ? 250 : 200 - y * 15));
      rgb.push_back(static_cast<std::uint8_t>(corner ? 250 : (x / 4) * 70));
    }
  }
  std::string out;
  if (png) {
    stbi_write_png_to_func(appendTo, &out, 16, 10, 3, rgb.data(), 16 * 3);
  } else {
    stbi_write_jpg_to_func(appendTo, &out, 16, 10, 3, rgb.data(), 90);
  }
  return out;
}

// Overlay, fit, 65 %, turned, moved and tiled, with some tone work: every part of the layer counts.
constexpr const char* requestJson = R"({
  "current": "wood_0001", "frameW": 40, "frameH": 24,
  "params": {"blend": 3, "fit": 1, "opacity": 0.65, "rotation": 12, "posX": 0.1, "posY": -0.05,
             "scale": 0.8, "tile": true, "contrast": 0.2, "saturation": 0.7, "protectShadows": 0.1}
})";

class CompositeTool : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(session);
    writeBytes(session / "request.json", requestJson);
    writeBytes(session / "frame.rgb", frameBytes());
    writeBytes(thumbnail, thumbnailBytes(false));
    fs::create_directories(outFolder);
  }

  // The display bytes the preview shows for these settings, composited in this process from the
  // same files the tool reads, the frame handed over as the preview hands it.
  Bytes expectedDisplay(int mode, int fit, float percent) {
    SessionRequest request;
    EXPECT_TRUE(readSessionRequest(session, request));
    const std::string jpeg = readBytes(thumbnail);
    vlv::Texture picture;
    EXPECT_TRUE(vlv::decodeJpeg(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size(), picture));
    EffectParams params = request.params;
    params.blend = mode;
    params.fit = fit;
    params.opacity = percent / 100.0f;
    const std::vector<vlv::PreviewLayer> layers = {
        vlv::prepareLayer({picture.width, picture.height, picture.pixels.data()}, params, frameW, frameH)};
    Bytes rgba;
    vlv::compositeDisplay(layers, {frameW, frameH, nullptr, request.frameRgb.data()}, rgba);
    return rgba;
  }

  Outcome run(const char* tool, std::vector<fs::path> args) {
    return runTool(toolPath(tool), args, temp / "stdout.txt", errorFile);
  }

  TempFolder temp;
  fs::path session = temp / "sesión de prueba";
  fs::path thumbnail = temp / "miniatura.jpg";
  fs::path outFolder = temp / "salida";
  fs::path errorFile = temp / "stderr.txt";
};

// RGBA display bytes (top row first) as RGB rows, top first or bottom first.
std::string rgbRows(const Bytes& rgba, bool bottomFirst) {
  std::string rgb;
  for (int row = 0; row < frameH; ++row) {
    const int source = bottomFirst ? frameH - 1 - row : row;
    for (int x = 0; x < frameW; ++x) {
      const std::uint8_t* p = &rgba[static_cast<std::size_t>((source * frameW + x) * 4)];
      rgb.append({static_cast<char>(p[0]), static_cast<char>(p[1]), static_cast<char>(p[2])});
    }
  }
  return rgb;
}

TEST_F(CompositeTool, PngWithTheRequestsSettingsIsThePreviewsPicture) {
  const fs::path out = outFolder / "vista previa.png";
  const Outcome outcome = run("velvra-composite", {session, thumbnail, out});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.errorText;
  EXPECT_EQ(outcome.errorText, "");

  const std::string png = readBytes(out);
  int width = 0, height = 0, channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                           &width, &height, &channels, 0);
  ASSERT_NE(decoded, nullptr) << "not a PNG";
  const std::string pixels(reinterpret_cast<const char*>(decoded), static_cast<std::size_t>(width * height * channels));
  stbi_image_free(decoded);
  EXPECT_EQ(width, frameW);
  EXPECT_EQ(height, frameH);
  EXPECT_EQ(channels, 3);
  // The panel's opacity is the request's fraction held as a percent.
  const Bytes expected = expectedDisplay(3, 1, 0.65f * 100.0f);
  EXPECT_TRUE(pixels == rgbRows(expected, false)) << "the PNG is not the preview's picture, top row first";
  ASSERT_NE(rgbRows(expected, false), rgbRows(expected, true)) << "the fixture must tell the row order";
  // Only the file itself: no temporary file is left beside it.
  EXPECT_EQ(testing_support::entryNames(outFolder), std::vector<std::string>{testing_support::utf8(u8"vista previa.png")});
}

TEST_F(CompositeTool, OptionsReplaceThePanelsSettingsAndRawIsTheFramesLayout) {
  const fs::path out = outFolder / "out.rgb";
  const Outcome outcome =
      run("velvra-composite", {"--mode", "8", session, "--raw", thumbnail, out, "--opacity", "37.5", "--fit", "2"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.errorText;
  const std::string raw = readBytes(out);
  EXPECT_TRUE(raw == rgbRows(expectedDisplay(8, 2, 37.5f), true)) << "not the composite in frame.rgb's layout";

  // The reference build gives the same bytes.
  const fs::path reference = outFolder / "reference.rgb";
  ASSERT_EQ(run("velvra-composite-reference", {session, thumbnail, reference, "--raw", "--mode", "8", "--fit", "2",
                                               "--opacity", "37.5"})
                .exitCode,
            0);
  EXPECT_TRUE(readBytes(reference) == raw) << "the reference path differs";

  // Opacity 0 leaves the frame: its own bytes come back.
  const fs::path clear = outFolder / "clear.rgb";
  ASSERT_EQ(run("velvra-composite", {session, thumbnail, clear, "--raw", "--opacity", "0"}).exitCode, 0);
  EXPECT_TRUE(readBytes(clear) == frameBytes());
}

TEST_F(CompositeTool, EveryRefusalIsOneLineExitTwoAndNoFile) {
  const fs::path noFrame = temp / "sin cuadro";
  fs::create_directories(noFrame);
  writeBytes(noFrame / "request.json", requestJson);
  writeBytes(noFrame / "frame.rgb", frameBytes().substr(1));  // one byte short
  const fs::path badRequest = temp / "petición rota";
  fs::create_directories(badRequest);
  writeBytes(badRequest / "request.json", R"({"params": []})");
  writeBytes(badRequest / "frame.rgb", frameBytes());
  const fs::path pngThumbnail = temp / "miniatura.png";
  writeBytes(pngThumbnail, thumbnailBytes(true));
  const fs::path brokenThumbnail = temp / "rota.jpg";
  writeBytes(brokenThumbnail, thumbnailBytes(false).substr(0, 200));

  const fs::path out = outFolder / "out.png";
  struct Case {
    const char* what;
    std::vector<fs::path> args;
    int exitCode = 2;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}},
      {"two paths", {session, thumbnail}},
      {"four paths", {session, thumbnail, out, out}},
      {"unknown option", {session, thumbnail, out, "--scale", "2"}},
      {"mode above 12", {session, thumbnail, out, "--mode", "13"}},
      {"negative mode", {session, thumbnail, out, "--mode", "-1"}},
      {"mode not an integer", {session, thumbnail, out, "--mode", "1.5"}},
      {"mode empty", {session, thumbnail, out, "--mode", ""}},
      {"mode without value", {session, thumbnail, out, "--mode"}},
      {"mode given twice", {session, thumbnail, out, "--mode", "1", "--mode", "2"}},
      {"fit above 2", {session, thumbnail, out, "--fit", "3"}},
      {"opacity above 100", {session, thumbnail, out, "--opacity", "100.5"}},
      {"negative opacity", {session, thumbnail, out, "--opacity", "-1"}},
      {"opacity as exponent", {session, thumbnail, out, "--opacity", "1e1"}},
      {"opacity not a number", {session, thumbnail, out, "--opacity", "nan"}},
      {"opacity a lone point", {session, thumbnail, out, "--opacity", "."}},
      {"raw twice", {session, thumbnail, out, "--raw", "--raw"}},
      {"no session folder", {temp / "no existe", thumbnail, out}},
      {"unusable request", {badRequest, thumbnail, out}},
      {"session without frame", {noFrame, thumbnail, out}},
      {"no thumbnail", {session, temp / "no existe.jpg", out}},
      {"thumbnail a PNG", {session, pngThumbnail, out}},
      {"thumbnail cut short", {session, brokenThumbnail, out}},
      {"output folder missing", {session, thumbnail, outFolder / "no existe" / "out.png"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = run("velvra-composite", c.args);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.errorText.rfind("velvra-composite: ", 0), 0u) << outcome.errorText;
    EXPECT_EQ(std::count(outcome.errorText.begin(), outcome.errorText.end(), '\n'), 1) << outcome.errorText;
    EXPECT_TRUE(outcome.errorText.ends_with('\n'));
    EXPECT_TRUE(fs::is_empty(outFolder)) << "a file was left";
  }
}

// Each file the tool reads, as an entry that is no file (a FIFO would hold the open) and as a
// sparse file over its cap: refused like a missing one.
TEST_F(CompositeTool, FilesThatAreNoFileOrOverTheirCapAreRefused) {
  const fs::path out = outFolder / "out.png";
  struct Target {
    const char* what;
    const char* name;  // in the session folder, or the thumbnail
    std::uintmax_t overCap;
  };
  const Target targets[] = {
      {"request", "request.json", (1u << 20) + 1},
      {"frame", "frame.rgb", (16u << 20) + 1},
      {"thumbnail", nullptr, (2u << 20) + 1},
  };
  int n = 0;
  for (const Target& t : targets) {
    for (int kind = 0; kind <= 3; ++kind) {
      const bool large = kind == 3;
      const char* shape = large ? "over its cap" : testing_support::hostileName(testing_support::hostileKinds[kind]);
      SCOPED_TRACE(std::string(t.what) + " " + shape);
      const fs::path folder = temp / ("session" + std::to_string(++n));
      fs::create_directories(folder);
      fs::copy_file(session / "request.json", folder / "request.json");
      fs::copy_file(session / "frame.rgb", folder / "frame.rgb");
      const fs::path picture = temp / ("picture" + std::to_string(n) + ".jpg");
      fs::copy_file(thumbnail, picture);
      const fs::path target = t.name ? folder / t.name : picture;
      std::optional<testing_support::HostileEntry> entry;
      if (large) {
        ASSERT_TRUE(testing_support::makeSparse(target, t.overCap));
      } else if (!entry.emplace(testing_support::hostileKinds[kind], target).made()) {
        GTEST_SKIP() << "this machine cannot make a " << shape;
      }
      const Outcome outcome = run("velvra-composite", {folder, picture, out});
      EXPECT_EQ(outcome.exitCode, 2) << outcome.errorText;
      EXPECT_EQ(std::count(outcome.errorText.begin(), outcome.errorText.end(), '\n'), 1) << outcome.errorText;
      EXPECT_TRUE(fs::is_empty(outFolder)) << "a file was left";
    }
  }
}

}  // namespace
