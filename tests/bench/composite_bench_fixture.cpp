// Writes what the composite tool's benchmark (composite_tool_bench.py) times the tool on:
//   composite_bench_fixture OUT_FOLDER
//   OUT_FOLDER/session/request.json, frame.rgb   a 1920 x 1080 session, as the effect writes one
//   OUT_FOLDER/thumbnail.jpg                      a 640 x 360 JPEG thumbnail
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/file_services.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

constexpr int frameW = 1920;
constexpr int frameH = 1080;
constexpr int thumbW = 640;
constexpr int thumbH = 360;

// The preview's usual work: a contrast blend with tone changes and shadow protection.
constexpr const char* request = R"({"layer": 1, "current": "", "frameW": 1920, "frameH": 1080,
 "params": {"blend": 3, "fit": 0, "opacity": 0.8, "contrast": 0.15, "saturation": 0.9,
            "protectShadows": 0.1, "softness": 0.2}})";

std::uint8_t byte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// Ramps and a soft pattern, so that every luma and blend branch is met.
std::string frameBytes() {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(frameW) * frameH * 3);
  for (int y = 0; y < frameH; ++y) {
    for (int x = 0; x < frameW; ++x) {
      bytes += static_cast<char>(byte(x * 255 / (frameW - 1)));
      bytes += static_cast<char>(byte(y * 255 / (frameH - 1)));
      bytes += static_cast<char>(byte((x / 8 + y / 8) % 2 ? 200 : 60));
    }
  }
  return bytes;
}

std::string thumbnailJpeg() {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(thumbW) * thumbH * 3);
  for (int y = 0; y < thumbH; ++y) {
    for (int x = 0; x < thumbW; ++x) {
      rgb.push_back(byte(128 + (x * 7 + y * 3) % 96));
      rgb.push_back(byte(90 + (x ^ y) % 120));
      rgb.push_back(byte(40 + (y * 5) % 160));
    }
  }
  std::string out;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (!stbi_write_jpg_to_func(append, &out, thumbW, thumbH, 3, rgb.data(), 85)) return {};
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: composite_bench_fixture OUT_FOLDER\n");
    return 64;
  }
  const std::filesystem::path out = argv[1];
  std::error_code error;
  std::filesystem::create_directories(out / "session", error);
  const std::string jpeg = thumbnailJpeg();
  if (error || jpeg.empty() || !vlv::writeFileAtomic(out / "session" / "request.json", request) ||
      !vlv::writeFileAtomic(out / "session" / "frame.rgb", frameBytes()) ||
      !vlv::writeFileAtomic(out / "thumbnail.jpg", jpeg)) {
    std::fprintf(stderr, "composite_bench_fixture: cannot write into %s\n", out.string().c_str());
    return 1;
  }
  return 0;
}
