// velvra-composite: the preview's after picture made outside the program, from the program's own
// code, so the effect's developers can hold their renderer against it.
//
//   velvra-composite SESSION_FOLDER THUMBNAIL.jpg OUTPUT [--mode N] [--fit N] [--opacity PERCENT] [--raw]
//
// The session folder is read as the program reads it (request.json and frame.rgb), the thumbnail
// is read and decoded as a cached thumbnail is, and one layer is composited as the preview
// composites the selected texture. The options stand for the panel's controls: --mode 0..12,
// --fit 0..2, --opacity 0..100 (a decimal percent, like the slider); without them the request's
// blend, fit and opacity are used, the opacity passing through the slider's percent as it does in
// the program. OUTPUT is a PNG of the displayed picture (RGB, top row first) or, with --raw, its
// RGB bytes in frame.rgb's layout (bottom row first, no header).
//
// Exit codes: 0 written; 2 wrong arguments, an unusable session (no readable request or no usable
// frame) or a thumbnail that does not decode; 1 the output could not be written. A failure is one
// line on standard error and leaves no output file (it is written whole or not at all).
//
// Built twice: velvra-composite uses the program's compositor; velvra-composite-reference
// (VELVRA_COMPOSITE_REFERENCE) the plain reference path, the baseline of the benchmark.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_main.h"
#include "explorer/service/thumbnail_loader.h"
#include "explorer/session/session_request.h"
#include "explorer/shell/startup_work.h"
#include "plugin/blend_modes.h"
#include "plugin/compositor.h"
#include "plugin/file_services.h"
#include "plugin/os.h"
#include "plugin/texture.h"
#include "plugin/worker_pool.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view usageLine =
    "usage: velvra-composite SESSION_FOLDER THUMBNAIL.jpg OUTPUT [--mode 0..12] [--fit 0..2] "
    "[--opacity 0..100] [--raw]";

// One command-line argument: the path as the system gave it, and its UTF-8 text for options,
// values and messages.
using cli::Argument;

struct Options {
  Argument session;
  Argument thumbnail;
  Argument output;
  std::optional<int> mode;
  std::optional<int> fit;
  std::optional<float> opacityPercent;
  bool raw = false;
};

// The message is one line whatever a path holds.
int fail(int code, std::string message) {
  for (char& c : message) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  message.insert(0, "velvra-composite: ");
  message += '\n';
  std::fputs(message.c_str(), stderr);
  return code;
}

std::string quoted(const Argument& argument) { return "\"" + argument.text + "\""; }

// Decimal digits only, within 0..max.
std::optional<int> parseIndex(std::string_view text, int max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// A plain decimal number ("80", "80.4", ".5") read as the slider holds it, a float, within 0..100.
std::optional<float> parsePercent(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(whole) || !digits(fraction) || whole.size() + fraction.size() == 0) return std::nullopt;
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0.0f && value <= 100.0f)) {
    return std::nullopt;
  }
  return value;
}

// Fills options from the arguments after the program's name; on a mistake, the message.
std::optional<std::string> parseArguments(const std::vector<Argument>& args, Options& options) {
  std::vector<const Argument*> positional;
  bool seenMode = false, seenFit = false, seenOpacity = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i].text;
    if (arg.rfind("--", 0) != 0) {
      positional.push_back(&args[i]);
      continue;
    }
    if (arg == "--raw") {
      if (options.raw) return "--raw is given twice";
      options.raw = true;
      continue;
    }
    const bool isMode = arg == "--mode";
    const bool isFit = arg == "--fit";
    if (!isMode && !isFit && arg != "--opacity") return "unknown option " + quoted(args[i]) + "; " + std::string(usageLine);
    bool& seen = isMode ? seenMode : isFit ? seenFit : seenOpacity;
    if (seen) return arg + " is given twice";
    seen = true;
    if (i + 1 == args.size()) return arg + " needs a value";
    const Argument& value = args[++i];
    if (isMode) {
      options.mode = parseIndex(value.text, vlv::blendModeCount - 1);
      if (!options.mode) return "--mode takes a blend mode index from 0 to 12, not " + quoted(value);
    } else if (isFit) {
      options.fit = parseIndex(value.text, vlv::fitStretch);
      if (!options.fit) return "--fit takes 0 (fill), 1 (fit) or 2 (stretch), not " + quoted(value);
    } else {
      options.opacityPercent = parsePercent(value.text);
      if (!options.opacityPercent) return "--opacity takes a percent from 0 to 100, not " + quoted(value);
    }
  }
  if (positional.size() != 3) return std::string(usageLine);
  options.session = *positional[0];
  options.thumbnail = *positional[1];
  options.output = *positional[2];
  return std::nullopt;
}

// The display picture's RGB (RGBA, top row first, in) into dst, rows top first or, raw, bottom
// first as frame.rgb holds a frame. Bands of rows over the compositor's worker pool: at 1080p it
// is 8 MB read and 6 MB written.
void rgbRows(const std::vector<std::uint8_t>& rgba, std::int32_t width, std::int32_t height, bool raw, char* dst) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  constexpr std::size_t bandRows = 64;
  auto band = [&](int index) {
    const std::size_t first = static_cast<std::size_t>(index) * bandRows;
    for (std::size_t row = first; row < std::min(h, first + bandRows); ++row) {
      const std::uint8_t* src = rgba.data() + row * w * 4;
      char* out = dst + (raw ? h - 1 - row : row) * w * 3;
      for (std::size_t x = 0; x < w; ++x) {
        out[3 * x] = static_cast<char>(src[4 * x]);
        out[3 * x + 1] = static_cast<char>(src[4 * x + 1]);
        out[3 * x + 2] = static_cast<char>(src[4 * x + 2]);
      }
    }
  };
  vlv::runParallel(static_cast<int>((h + bandRows - 1) / bandRows), band);
}

// The display picture as the file's bytes: PNG of its RGB, or its raw RGB rows.
std::string outputBytes(const std::vector<std::uint8_t>& rgba, std::int32_t width, std::int32_t height, bool raw) {
  std::string rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, '\0');
  rgbRows(rgba, width, height, raw, rgb.data());
  if (raw) return rgb;
  std::string png;
  const auto append = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  if (!stbi_write_png_to_func(append, &png, width, height, 3, rgb.data(), width * 3)) return {};
  return png;
}

// The raw output made in the file's own pages (Linux): the temporary file beside the output is
// given its full size and mapped while the inputs are read, and the rows are then converted
// straight into it by every worker at once, with no 6 MB buffer and copy between. The space is
// reserved up front, so a full disk is an error here and never a fault while writing the mapping.
// Where any step fails the plain write is used instead; nothing of the temporary file is left.
class RawOutputInPlace {
 public:
#if defined(_WIN32)
  void prepare(const fs::path&, std::size_t) {}
  char* pages() const { return nullptr; }
  bool commit() { return false; }
  void discard() {}
#else
  void prepare(const fs::path& output, std::size_t size) {
    output_ = output;
    unsigned char random[4] = {0, 0, 0, 0};
    if (!vlv::os::randomBytes(random, sizeof random)) random[0] = random[1] = random[2] = random[3] = 0;
    temp_ = vlv::atomicTempPath(output, random);
    file_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file_ < 0) return;
    size_ = size;
    void* pages = MAP_FAILED;
    if (::posix_fallocate(file_, 0, static_cast<off_t>(size)) == 0) {
      pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file_, 0);
    }
    if (pages == MAP_FAILED) {
      discard();
      return;
    }
    pages_ = static_cast<char*>(pages);
  }
  // The mapped file, or null when it could not be made.
  char* pages() const { return pages_; }
  // Unmaps, closes and puts the file in the output's place: true when all of that worked.
  bool commit() {
    if (!pages_) return false;
    bool made = ::munmap(pages_, size_) == 0;
    pages_ = nullptr;
    made = ::close(file_) == 0 && made;
    file_ = -1;
    if (made && vlv::os::replaceFile(temp_, output_)) return true;
    ::unlink(temp_.c_str());
    return false;
  }
  void discard() {
    if (pages_) ::munmap(pages_, size_);
    pages_ = nullptr;
    if (file_ >= 0) {
      ::close(file_);
      ::unlink(temp_.c_str());
    }
    file_ = -1;
  }

 private:
  fs::path output_, temp_;
  int file_ = -1;
  std::size_t size_ = 0;
  char* pages_ = nullptr;
#endif
};

// A picture's memory in 2 MB pages where the system grants them on request (Linux): a handful of
// faults instead of thousands of 4 KB ones when it is first touched.
void askForLargePages([[maybe_unused]] void* memory, [[maybe_unused]] std::size_t size) {
#if !defined(_WIN32)
  constexpr std::uintptr_t large = 2u << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(memory) + large - 1) & ~(large - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(memory) + size) & ~(large - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

int run(const std::vector<Argument>& args) {
  Options options;
  if (const auto problem = parseArguments(args, options)) return fail(2, *problem);

  SessionRequest request;
  if (!readSessionRequest(options.session.path, request, FrameRead::later)) {
    return fail(2, "no usable request.json in the session folder " + quoted(options.session));
  }
  RawOutputInPlace inPlace;
  const bool sizeUsable = request.frameW >= 1 && request.frameW <= frameSideMax && request.frameH >= 1 &&
                          request.frameH <= frameSideMax;
  const std::size_t outputSize =
      sizeUsable ? static_cast<std::size_t>(request.frameW) * static_cast<std::size_t>(request.frameH) * 3 : 0;
  StartupWork outputStart([&inPlace, &options, outputSize] {
    if (options.raw && outputSize != 0) inPlace.prepare(options.output.path, outputSize);
  });
  // While the thumbnail is read and decoded: frame.rgb is read, the picture's memory is touched
  // once (8 MB at 1080p, which would otherwise fault page by page under the compositor) and the
  // worker pool's threads are started. The frame is judged first.
  std::vector<std::uint8_t> rgba;
  StartupWork pictureTouch([&rgba, outputSize] {
    rgba.reserve(outputSize / 3 * 4);
    askForLargePages(rgba.data(), rgba.capacity());
    rgba.resize(outputSize / 3 * 4);
  });
  StartupWork frameRead([&request] { readSessionFrame(request.sessionFolder, request); });
  StartupWork poolStart([] {
    auto nothing = [](int) {};
    vlv::runParallel(vlv::parallelThreads(), nothing);
  });
  const auto jpeg = vlv::readFileCapped(options.thumbnail.path, thumbnailCap);
  vlv::Texture thumbnail;
  // Kept at the browser's size, so the picture is the preview's.
  const bool decoded = jpeg && vlv::decodeJpegWithin(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size(),
                                                     vlv::thumbnailSide, thumbnail);
  frameRead.finish();
  pictureTouch.finish();
  poolStart.finish();  // a run still going would keep the compositor to one thread
  outputStart.finish();
  if (request.frameW == 0 || !decoded) inPlace.discard();
  if (request.frameW == 0) {
    return fail(2, "the session " + quoted(options.session) +
                       " has no usable frame (frame.rgb of frameW x frameH pixels, 1 to 2048 each)");
  }
  if (!jpeg) return fail(2, "cannot read the thumbnail " + quoted(options.thumbnail) + " (missing, unreadable or over 2 MiB)");
  if (!decoded) return fail(2, "the thumbnail " + quoted(options.thumbnail) + " is not a JPEG that decodes");

  // The panel starts from the request's settings; its slider holds the opacity as a percent.
  EffectParams params = request.params;
  params.blend = options.mode.value_or(request.params.blend);
  params.fit = options.fit.value_or(request.params.fit);
  params.opacity = options.opacityPercent.value_or(request.params.opacity * 100.0f) / 100.0f;
  const std::vector<vlv::PreviewLayer> layers = {vlv::prepareLayer(
      {thumbnail.width, thumbnail.height, thumbnail.pixels.data()}, params, request.frameW, request.frameH)};
#if defined(VELVRA_COMPOSITE_REFERENCE)
  const std::vector<float> floats = vlv::frameFloats(request.frameRgb);
  std::vector<float> composite;
  vlv::compositeReference(layers, {request.frameW, request.frameH, floats.data()}, composite);
  rgba = vlv::toDisplayPixels(composite, request.frameW, request.frameH);
#else
  // As the preview hands the frame over: its file bytes.
  vlv::compositeDisplay(layers, {request.frameW, request.frameH, nullptr, request.frameRgb.data()}, rgba);
#endif

  if (inPlace.pages()) {
    rgbRows(rgba, request.frameW, request.frameH, true, inPlace.pages());
    if (inPlace.commit()) return 0;
  }
  const std::string bytes = outputBytes(rgba, request.frameW, request.frameH, options.raw);
  // The output can always be made again: atomic, so no torn file, but not synced to the device.
  if (bytes.empty() || !vlv::writeFileAtomic(options.output.path, bytes, vlv::WriteSync::cache)) {
    return fail(1, "cannot write " + quoted(options.output));
  }
  return 0;
}

}  // namespace

#if defined(VELVRA_COMPOSITE_REFERENCE)
VELVRA_TOOL_MAIN("velvra-composite-reference", run)
#else
VELVRA_TOOL_MAIN("velvra-composite", run)
#endif
