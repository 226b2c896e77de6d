// The request the host effect leaves in the session folder: request.json and frame.rgb.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/effect_params.h"

struct MissingTexture {
  std::string id;   // passes vlv::isValidTextureId
  int quality = 0;  // 0 = 1080, 1 = 4K
};

// The effect's parameters as the request carries them; shared with the effect's own code.
using EffectParams = vlv::EffectParams;

struct SessionRequest {
  std::filesystem::path sessionFolder;
  std::int32_t layer = 0;
  std::string currentId;
  std::int32_t quality = 0;  // 0 = 1080, 1 = 4K
  EffectParams params;
  std::vector<MissingTexture> missing;
  std::int64_t hostWindow = 0;
  std::int32_t frameW = 0;  // 0 when there is no usable frame
  std::int32_t frameH = 0;
  // frame.rgb as read: frameW * frameH * 3 bytes, RGB, bottom row first. The compositor and the
  // display read the bytes; vlv::frameFloats gives the float frame where one is needed.
  std::vector<std::uint8_t> frameRgb;
};

inline constexpr std::size_t requestFileCap = 1'048'576;
inline constexpr std::size_t frameFileCap = 16'777'216;
inline constexpr std::int32_t frameSideMax = 2048;

enum class FrameRead { now, later };

// Reads request.json and frame.rgb from the folder. False when the request is unusable (the
// program then exits with code 2), with why set to what was wrong, in words that follow the file
// name ("request.json is missing"); a bad frame only leaves the request without a frame. With
// FrameRead::later frame.rgb is not read: frameW and frameH are the request's own, and the
// caller reads the frame with readSessionFrame before anything uses it.
bool readSessionRequest(const std::filesystem::path& folder, SessionRequest& request,
                        FrameRead frame = FrameRead::now, std::string* why = nullptr);

// The request document alone, without the folder or the frame: every type rule, clamp and
// default. On false, request is left as it was.
bool parseSessionRequest(std::string_view json, SessionRequest& request);

// frame.rgb for the request's frameW and frameH; on any problem the frame is dropped
// (frameW = frameH = 0, no pixels).
void readSessionFrame(const std::filesystem::path& folder, SessionRequest& request);
