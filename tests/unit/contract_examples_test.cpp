// The examples in docs/effect-contract.md, held against the code that reads and writes what they
// show: an effect developer copies them, so a drifted example is a broken contract.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "explorer/session/session_request.h"
#include "explorer/session/session_result.h"
#include "plugin/blend_modes.h"
#include "plugin/file_services.h"
#include "plugin/texture_store.h"

namespace {

// The document in the source tree; VELVRA_CONTRACT_DOC points the test at another copy.
std::filesystem::path documentPath() {
  if (const char* other = std::getenv("VELVRA_CONTRACT_DOC"); other && *other) return other;
  return VELVRA_CONTRACT_DOC_PATH;
}

const std::string& document() {
  static const std::string text = vlv::readFileCapped(documentPath(), 1 << 20).value_or(std::string());
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The body of the fenced block on the line after "<!-- example: NAME -->", its lines joined by
// line breaks without a last one. Absent when the marker is missing or not followed by a block.
std::optional<std::string> example(std::string_view name) {
  const std::vector<std::string> all = lines(document());
  const std::string marker = "<!-- example: " + std::string(name) + " -->";
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i] != marker) continue;
    if (all[i + 1].rfind("```", 0) != 0) return std::nullopt;
    std::string body;
    for (std::size_t j = i + 2; j < all.size(); ++j) {
      if (all[j] == "```") return body;
      if (j > i + 2) body += '\n';
      body += all[j];
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// An "xxd -g 1" dump: "OFFSET: hh hh ...  ascii", 16 bytes a line. Every offset must follow on
// from the bytes before it, and the ASCII column must show those bytes ('.' for the unprintable),
// so a line dropped or edited on one side only is caught.
std::optional<std::string> bytesOfDump(const std::string& dump) {
  std::string bytes;
  for (const std::string& line : lines(dump)) {
    const std::size_t colon = line.find(": ");
    if (colon != 8 || std::stoul(line.substr(0, 8), nullptr, 16) != bytes.size()) return std::nullopt;
    std::string row;
    std::size_t at = colon + 2;
    while (at + 1 < line.size() && isHex(line[at]) && isHex(line[at + 1]) && row.size() < 16) {
      row += static_cast<char>(std::stoi(line.substr(at, 2), nullptr, 16));
      at += 3;
    }
    std::string shown;
    for (char c : row) shown += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
    const std::size_t ascii = colon + 2 + 16 * 3 + 1;
    if (row.empty() || line.size() < ascii || line.substr(ascii) != shown) return std::nullopt;
    bytes += row;
  }
  return bytes;
}

}  // namespace

TEST(ContractExamples, DocumentIsThere) {
  ASSERT_FALSE(document().empty()) << documentPath();
  for (const char* name : {"request", "result", "store-file"}) {
    const std::string marker = std::string("<!-- example: ") + name + " -->";
    const std::size_t first = document().find(marker);
    EXPECT_NE(first, std::string::npos) << name;
    EXPECT_EQ(document().find(marker, first + 1), std::string::npos) << name << " is marked twice";
    EXPECT_TRUE(example(name)) << name << ": no fenced block on the line after its marker";
  }
}

TEST(ContractExamples, RequestReadsAsTheTextSays) {
  const std::optional<std::string> json = example("request");
  ASSERT_TRUE(json);
  SessionRequest r;
  ASSERT_TRUE(parseSessionRequest(*json, r)) << *json;

  // What the paragraph under the request example says it reads as. The text and this table must
  // agree: change both together.
  const struct {
    const char* what;
    double stated;
    double read;
  } values[] = {
      {"layer", 2, static_cast<double>(r.layer)},
      {"quality, from 2", 1, static_cast<double>(r.quality)},
      {"hwnd", 197642, static_cast<double>(r.hostWindow)},
      {"frameW", 1920, static_cast<double>(r.frameW)},
      {"frameH", 1080, static_cast<double>(r.frameH)},
      {"blend, clamped from 40", 12, static_cast<double>(r.params.blend)},
      {"fit", 1, static_cast<double>(r.params.fit)},
      {"opacity", 0.65f, r.params.opacity},
      {"tint red", 1.0f, r.params.tint[0]},
      {"tint green", 0.9f, r.params.tint[1]},
      {"tint blue, the fourth number ignored", 0.8f, r.params.tint[2]},
      {"flipH", 1, r.params.flipH ? 1.0 : 0.0},
      {"softness, absent", 0.2f, r.params.softness},
      {"gamma, absent", 1.0f, r.params.gamma},
      {"scale, absent", 1.0f, r.params.scale},
      {"tile, absent", 0, r.params.tile ? 1.0 : 0.0},
  };
  for (const auto& v : values) EXPECT_EQ(v.read, v.stated) << v.what;
  EXPECT_EQ(r.currentId, "oak_planks");
  EXPECT_STREQ(vlv::blendModeName(r.params.blend), "Color Burn");
  // Rusty-Metal breaks the id rule and is dropped.
  ASSERT_EQ(r.missing.size(), 2u);
  EXPECT_EQ(r.missing[0].id, "oak_planks");
  EXPECT_EQ(r.missing[0].quality, 1);
  EXPECT_EQ(r.missing[1].id, "slate_tiles");
  EXPECT_EQ(r.missing[1].quality, 0);
}

TEST(ContractExamples, ResultIsTheProgramsBytes) {
  const std::optional<std::string> bytes = example("result");
  ASSERT_TRUE(bytes);
  // The state the text gives: slate_tiles at 4K, Multiply, Fill, the slider moved to 37.5.
  const SessionChoice choice{"slate_tiles", 1, 1, 0, 37.5f, true};
  EXPECT_EQ(*bytes, sessionResultBytes(choice));
}

// Downloads write the same layout through storeFileHeader (the download integration test holds a
// real download's file to it); buildStoreFile is that layout for a payload in hand.
TEST(ContractExamples, StoreFileDumpIsWhatTheStoreWrites) {
  const std::optional<std::string> dump = example("store-file");
  ASSERT_TRUE(dump);
  const std::optional<std::string> bytes = bytesOfDump(*dump);
  ASSERT_TRUE(bytes) << "not a well-formed dump:\n" << *dump;
  const std::string payload = "abc";  // the payload the text states
  const std::string built = vlv::buildStoreFile(payload);
  EXPECT_EQ(bytes->substr(0, vlv::storeHeaderSize), built.substr(0, vlv::storeHeaderSize));
  EXPECT_EQ(*bytes, built);
}

// The blend mode table is what the effect maps indices with; it must name the program's modes.
TEST(ContractExamples, BlendModeTableMatchesTheModes) {
  const std::vector<std::string> all = lines(document());
  std::vector<std::string> names;
  bool inTable = false;
  for (const std::string& line : all) {
    if (line == "| index | blend mode |") {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.rfind("| ", 0) != 0) break;
    const std::size_t second = line.find(" | ");
    const int index = std::stoi(line.substr(2, second - 2));
    EXPECT_EQ(index, static_cast<int>(names.size())) << line;
    names.push_back(line.substr(second + 3, line.size() - second - 5));
  }
  ASSERT_EQ(names.size(), static_cast<std::size_t>(vlv::blendModeCount));
  for (int i = 0; i < vlv::blendModeCount; ++i) EXPECT_EQ(names[i], vlv::blendModeName(i)) << i;
}
