// The composite tool's yardstick: a plain single-threaded program doing the tool's --raw work
// with the same library, written the obvious way.
//
//   plain_composite SESSION_FOLDER THUMBNAIL.jpg OUTPUT
//
// Reads request.json and frame.rgb, decodes the thumbnail, composites one layer with the
// request's settings on this thread alone from the frame's bytes, and writes the RGB bytes
// bottom row first. Exit code 0 written, 1 anything else.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "explorer/session/session_request.h"
#include "plugin/compositor.h"
#include "plugin/file_services.h"
#include "plugin/texture.h"
#include "plugin/worker_pool.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: plain_composite SESSION_FOLDER THUMBNAIL.jpg OUTPUT\n", stderr);
    return 1;
  }
  vlv::setParallelLimit(1);
  SessionRequest request;
  if (!readSessionRequest(argv[1], request) || request.frameW == 0) return 1;
  const auto jpeg = vlv::readFileCapped(argv[2], 2 * 1024 * 1024);
  vlv::Texture thumbnail;
  // Kept at the thumbnail side, as the tool and the browser keep it.
  if (!jpeg || !vlv::decodeJpegWithin(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size(),
                                      vlv::thumbnailSide, thumbnail)) {
    return 1;
  }

  EffectParams params = request.params;
  // The opacity passes through the slider's percent, as in the tool, so the bytes are the same.
  params.opacity = request.params.opacity * 100.0f / 100.0f;
  const std::vector<vlv::PreviewLayer> layers = {vlv::prepareLayer(
      {thumbnail.width, thumbnail.height, thumbnail.pixels.data()}, params, request.frameW, request.frameH)};
  std::vector<std::uint8_t> rgba;
  vlv::compositeDisplay(layers, {request.frameW, request.frameH, nullptr, request.frameRgb.data()}, rgba);

  const auto w = static_cast<std::size_t>(request.frameW);
  const auto h = static_cast<std::size_t>(request.frameH);
  std::string rgb(w * h * 3, '\0');
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* src = rgba.data() + (h - 1 - row) * w * 4;
    char* dst = rgb.data() + row * w * 3;
    for (std::size_t x = 0; x < w; ++x) {
      for (std::size_t k = 0; k < 3; ++k) dst[3 * x + k] = static_cast<char>(src[4 * x + k]);
    }
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  return out.good() ? 0 : 1;
}
