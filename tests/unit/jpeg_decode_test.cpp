/*
 * Checks the JPEG decoding behind textures: which data is accepted, what pixels come out, and that
 * refused data leaves the target as it was. Inputs are encoded on the spot from known pixels,
 * taken from two embedded files, or made by patching, cutting and extending those bytes, so that
 * each differs from a good file in one known way. Colours are compared within a tolerance because
 * the coding is lossy, while two decodes of equivalent data must match exactly. Refusal tests
 * start from a marked target and look for the marks afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugin/texture.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The encoder's output callback. It may be called many times for one picture, so each piece goes
// on the end of the byte vector that the caller passed as context.
void append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// 16 x 16 RGB: red top left, green top right, blue bottom left, white bottom right.
Bytes quadrants() {
  Bytes rgb(16 * 16 * 3);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      std::uint8_t* p = &rgb[static_cast<std::size_t>((y * 16 + x) * 3)];
      const bool right = x >= 8;
      const bool bottom = y >= 8;
      // Red is wanted where both flags agree: top left (both false) and bottom right (both true),
      // where the other two channels make it white.
      p[0] = bottom == right ? 255 : 0;
      p[1] = right ? 255 : 0;
      p[2] = bottom ? 255 : 0;
    }
  }
  return rgb;
}

// Each quadrant is exactly one 8 x 8 coding block, so no block holds an edge and the colours
// survive nearly unchanged. The check is an EXPECT because the ASSERT macros need a function
// returning void.
Bytes colourJpeg() {
  const Bytes rgb = quadrants();
  Bytes jpeg;
  EXPECT_TRUE(stbi_write_jpg_to_func(append, &jpeg, 16, 16, 3, rgb.data(), 100));
  return jpeg;
}

// A one-component (grey-scale) baseline JPEG, 16 x 8: white on the left fading to black on the
// right.
const Bytes greyJpeg = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0a, 0x07,
    0x07, 0x06, 0x08, 0x0c, 0x0a, 0x0c, 0x0c, 0x0b, 0x0a, 0x0b, 0x0b, 0x0d, 0x0e, 0x12, 0x10, 0x0d,
    0x0e, 0x11, 0x0e, 0x0b, 0x0b, 0x10, 0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0c, 0x0f,
    0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14, 0x15, 0x14, 0xff, 0xc0, 0x00, 0x0b, 0x08, 0x00, 0x08,
    0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xff, 0xc4, 0x00, 0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x09, 0xff, 0xc4, 0x00,
    0x18, 0x10, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x03, 0x08, 0x33, 0x73, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f,
    0x00, 0x5f, 0xca, 0x4a, 0xdf, 0x99, 0x1f, 0xa5, 0x25, 0x8f, 0xd0, 0xff, 0xd9,
};

// A progressive JPEG, 8 x 8, red at the top and blue at the bottom: ten scans, each after a table
// segment of its own.
const Bytes progressiveJpeg = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10,
    0x0e, 0x0d, 0x0e, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23,
    0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40,
    0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51, 0x57, 0x5f, 0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d,
    0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x11, 0x12,
    0x12, 0x18, 0x15, 0x18, 0x2f, 0x1a, 0x1a, 0x2f, 0x63, 0x42, 0x38, 0x42, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0xff, 0xc2,
    0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xff, 0xc4, 0x00, 0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0xff, 0xc4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x05, 0xff,
    0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x10, 0x03, 0x10, 0x00, 0x00, 0x01, 0x98, 0x29, 0x2f,
    0xff, 0xc4, 0x00, 0x15, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x05,
    0x02, 0xa7, 0xff, 0xc4, 0x00, 0x16, 0x11, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x14, 0xff, 0xda, 0x00, 0x08, 0x01, 0x03,
    0x01, 0x01, 0x3f, 0x01, 0xa1, 0x87, 0xff, 0xc4, 0x00, 0x17, 0x11, 0x00, 0x03, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x14, 0x51, 0xff,
    0xda, 0x00, 0x08, 0x01, 0x02, 0x01, 0x01, 0x3f, 0x01, 0x95, 0x78, 0x7f, 0xff, 0xc4, 0x00, 0x14,
    0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x06, 0x3f, 0x02, 0x7f, 0xff, 0xc4, 0x00,
    0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3f, 0x21, 0x7f, 0xff, 0xda,
    0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x10, 0x0b, 0xff, 0xc4, 0x00,
    0x15, 0x11, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x61, 0xff, 0xda, 0x00, 0x08, 0x01, 0x03, 0x01, 0x01, 0x3f, 0x10, 0xb3, 0xff,
    0xc4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xda, 0x00, 0x08, 0x01, 0x02, 0x01, 0x01, 0x3f, 0x10, 0x2f,
    0xff, 0xc4, 0x00, 0x15, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x01, 0x3f,
    0x10, 0xa7, 0xff, 0xd9,
};

// A target with recognisable contents: 7 x 3 is the size of none of the test pictures, and all 63
// bytes are 42, so a decoder that resizes, clears or partly fills it before failing is noticed.
vlv::Texture untouchedTarget() {
  vlv::Texture t;
  t.width = 7;
  t.height = 3;
  t.pixels.assign(7 * 3 * 3, 42);
  return t;
}

// Compares size as well as pixels, since a decoder could store the width and height from the
// header and fail only later.
void expectUntouched(const vlv::Texture& t) {
  EXPECT_EQ(t.width, 7);
  EXPECT_EQ(t.height, 3);
  EXPECT_EQ(t.pixels, Bytes(7 * 3 * 3, 42));
}

::testing::AssertionResult near(const vlv::Texture& t, int x, int y, int r, int g, int b) {
  // Rows follow each other from the top without padding, three bytes a pixel: in a 16 wide
  // picture, pixel 12,3 starts at byte (3 * 16 + 12) * 3 = 180. The caller must have checked the
  // picture's size first, as nothing here checks the range.
  const std::uint8_t* p = &t.pixels[static_cast<std::size_t>((y * t.width + x) * 3)];
  const int got[3] = {p[0], p[1], p[2]};
  const int want[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    // Lossy coding shifts values slightly, so each channel may be off by up to 12. That is still
    // far too little to confuse the colours tested.
    if (std::abs(got[i] - want[i]) > 12) {
      return ::testing::AssertionFailure() << "pixel " << x << ',' << y << " is " << got[0] << ' ' << got[1]
                                           << ' ' << got[2] << ", wanted about " << r << ' ' << g << ' ' << b;
    }
  }
  return ::testing::AssertionSuccess();
}

// The same picture claiming another size in its frame header.
Bytes withSize(Bytes jpeg, int width, int height) {
  // Starts after the two-byte start-of-image marker, and stops early enough that the last byte
  // patched, i + 8, is still inside the data.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    // FF C0 opens a baseline frame header. Two length bytes and one precision byte follow, then
    // height before width, each with its high byte first: a width of 4097 is stored as 0x10, 0x01.
    // A progressive file uses another marker and ends in the failure below.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no baseline frame header";
  return jpeg;
}

// The same picture with one of its Huffman tables declaring 512 codes, more than a table holds.
Bytes withOversizedHuffmanTable(Bytes jpeg, int which = 0) {
  for (std::size_t i = 2; i + 21 < jpeg.size(); ++i) {
    // The countdown sits last in the condition, so it runs only when a table marker is found: 0
    // picks the first table segment, 5 the sixth.
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4 && which-- == 0) {
      // After the marker come two length bytes and one byte for class and number, then 16 counts,
      // one for each code length. Setting each to 32 gives 16 * 32 = 512 codes, where a table
      // holds at most 256. The segment's stated length is left alone.
      for (std::size_t k = 0; k < 16; ++k) jpeg[i + 5 + k] = 32;
      return jpeg;
    }
  }
  ADD_FAILURE() << "no Huffman table";
  return jpeg;
}

}  // namespace

// Samples each quadrant well inside its edges. The four colours differ, so a picture that is
// upside down, mirrored or has its channels swapped fails at least one check.
TEST(DecodeJpeg, ColourPictureTopRowFirst) {
  const Bytes jpeg = colourJpeg();
  vlv::Texture t;
  ASSERT_TRUE(vlv::decodeJpeg(jpeg.data(), jpeg.size(), t));
  ASSERT_EQ(t.width, 16);
  ASSERT_EQ(t.height, 16);
  ASSERT_EQ(t.pixels.size(), 16u * 16u * 3u);
  EXPECT_TRUE(near(t, 3, 3, 255, 0, 0));
  EXPECT_TRUE(near(t, 12, 3, 0, 255, 0));
  EXPECT_TRUE(near(t, 3, 12, 0, 0, 255));
  EXPECT_TRUE(near(t, 12, 12, 255, 255, 255));
}

// The file has one component, but the target still gets three bytes a pixel, so code that uses
// textures needs no separate grey case.
TEST(DecodeJpeg, GreyScaleGivesEqualChannels) {
  vlv::Texture t;
  ASSERT_TRUE(vlv::decodeJpeg(greyJpeg.data(), greyJpeg.size(), t));
  ASSERT_EQ(t.width, 16);
  ASSERT_EQ(t.height, 8);
  ASSERT_EQ(t.pixels.size(), 16u * 8u * 3u);
  for (std::size_t i = 0; i < t.pixels.size(); i += 3) {
    ASSERT_EQ(t.pixels[i], t.pixels[i + 1]) << "pixel " << i / 3;
    ASSERT_EQ(t.pixels[i], t.pixels[i + 2]) << "pixel " << i / 3;
  }
  EXPECT_GT(t.pixels[0], 200) << "left edge is white";
  // Pixel 15 is the last one of the top row, hence byte 45.
  EXPECT_LT(t.pixels[15 * 3], 50) << "right edge is black";
}

// Segments and bytes that valid files carry around their tables: the picture comes out the same.
TEST(DecodeJpeg, SegmentsAroundTheTablesDoNotMatter) {
  const Bytes jpeg = colourJpeg();
  vlv::Texture plain;
  ASSERT_TRUE(vlv::decodeJpeg(jpeg.data(), jpeg.size(), plain));
  std::size_t tables = 0;  // the first quantisation table segment, after the JFIF segment
  while (tables + 1 < jpeg.size() && !(jpeg[tables] == 0xFF && jpeg[tables + 1] == 0xDB)) ++tables;
  // The search above also ends when it runs out of data, so this makes sure that it stopped on a
  // marker before the position is used for inserting.
  ASSERT_LT(tables + 1, jpeg.size());
  // Works on a copy, so the positions found in the original stay right for every case.
  auto insertedAt = [&](std::size_t at, Bytes extra) {
    Bytes out = jpeg;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
    return out;
  };
  // A metadata segment whose payload looks like a table of 4080 codes: it is skipped, not read.
  Bytes metadata = {0xFF, 0xE1, 0x00, 0x16, 0xFF, 0xC4, 0x00, 0x13, 0x00};
  // The stated length 0x16 is 22: two length bytes, the five bytes of the false table header and
  // these 15. Read as a table, its sixteenth count would be the 0xFF of the marker that follows,
  // which gives 16 * 255 = 4080 codes.
  metadata.insert(metadata.end(), 15, 0xFF);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  // Position 2 is directly after the start-of-image marker; the other insertions go just before
  // the first quantisation table. A restart interval of 0 means no restarts, so it changes nothing
  // about how the scan is read.
  const Case cases[] = {
      {"metadata segment holding FF C4", insertedAt(2, metadata)},
      {"comment", insertedAt(2, {0xFF, 0xFE, 0x00, 0x05, 'h', 'i', '!'})},
      {"restart interval 0", insertedAt(tables, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00})},
      {"padding between segments", insertedAt(tables, {0x00, 0x00, 0x00})},
      {"fill bytes before a marker", insertedAt(tables, {0xFF, 0xFF, 0xFF})},
  };
  for (const Case& c : cases) {
    vlv::Texture t;
    ASSERT_TRUE(vlv::decodeJpeg(c.bytes.data(), c.bytes.size(), t)) << c.what;
    EXPECT_EQ(t.width, plain.width) << c.what;
    // Exact equality, with no tolerance: the coded picture data is the same, so any difference
    // means that an inserted segment affected the decoding.
    EXPECT_EQ(t.pixels, plain.pixels) << c.what;
  }
}

TEST(DecodeJpeg, ProgressivePicture) {
  vlv::Texture t;
  ASSERT_TRUE(vlv::decodeJpeg(progressiveJpeg.data(), progressiveJpeg.size(), t));
  ASSERT_EQ(t.width, 8);
  ASSERT_EQ(t.height, 8);
  // Both colours share an area no larger than one 8 x 8 block, so lossy coding leaves them short
  // of pure red and blue. The outermost rows are sampled, furthest from the change between them.
  EXPECT_TRUE(near(t, 4, 0, 233, 6, 17));
  EXPECT_TRUE(near(t, 4, 7, 23, 0, 226));
}

TEST(DecodeJpeg, RefusedDataLeavesTargetUntouched) {
  const Bytes jpeg = colourJpeg();
  Bytes png;
  const Bytes rgb = quadrants();
  ASSERT_TRUE(stbi_write_png_to_func(append, &png, 16, 16, 3, rgb.data(), 16 * 3));
  const Bytes soiOnly = {0xFF, 0xD8};
  const Bytes soiAndJunk = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  // The JPEG after a leading byte: the start-of-image marker must come first.
  Bytes shifted = jpeg;
  shifted.insert(shifted.begin(), 0x00);

  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The size limit is probed from just above: 4096 x 4096 is decoded in the scaling test below,
  // and one more column is refused here. 5000 x 4 is accepted there too, so a side over 4096 is
  // not enough for refusal. Table segment 5 of the progressive file comes after four scans, so
  // checking only the tables ahead of the first scan would miss it.
  const Case cases[] = {
      {"PNG", png},
      {"empty", {}},
      {"one byte", {0xFF}},
      {"start-of-image marker alone", soiOnly},
      {"cut in the first segment", soiAndJunk},
      {"cut in the tables", Bytes(jpeg.begin(), jpeg.begin() + 100)},
      {"shifted by a byte", shifted},
      {"end-of-image marker", {0xFF, 0xD9}},
      // A few bytes that claim a picture far too large to decode for a thumbnail.
      {"16000 x 16000", withSize(jpeg, 16000, 16000)},
      {"4097 x 4096", withSize(jpeg, 4097, 4096)},
      {"zero height", withSize(jpeg, 16, 0)},
      {"Huffman table of 512 codes", withOversizedHuffmanTable(jpeg)},
      {"Huffman table of 512 codes between scans", withOversizedHuffmanTable(progressiveJpeg, 5)},
  };
  for (const Case& c : cases) {
    vlv::Texture t = untouchedTarget();
    EXPECT_FALSE(vlv::decodeJpeg(c.bytes.data(), c.bytes.size(), t)) << c.what;
    expectUntouched(t);
    // The scaling entry point has to keep the same promise. Its side of 8 is smaller than the 16 x
    // 16 source, so a picture accepted by mistake would have to be scaled.
    EXPECT_FALSE(vlv::decodeJpegWithin(c.bytes.data(), c.bytes.size(), 8, t)) << c.what << ", scaled down";
    expectUntouched(t);
  }

  vlv::Texture t = untouchedTarget();
  EXPECT_FALSE(vlv::decodeJpeg(nullptr, 0, t));
  // A count beyond the decoder's int range is refused before a byte is read, also one that would
  // wrap around to the picture's real size.
  EXPECT_FALSE(vlv::decodeJpeg(jpeg.data(), static_cast<std::size_t>(INT_MAX) + 1, t));
  EXPECT_FALSE(vlv::decodeJpeg(jpeg.data(), (std::size_t{1} << 32) + jpeg.size(), t));
  expectUntouched(t);
}

// Each scan of a progressive picture is a pass over all of it: a file of hundreds of scans takes
// a worker for minutes when the picture is large, so it is refused.
TEST(DecodeJpeg, ProgressivePictureOfHundredsOfScansIsRefused) {
  // Its last scan (a refinement of the blue channel's AC bands) written again, many times.
  std::size_t last = 0;
  // Keeps overwriting the position, so that it ends at the last start-of-scan marker.
  for (std::size_t i = 0; i + 1 < progressiveJpeg.size(); ++i) {
    if (progressiveJpeg[i] == 0xFF && progressiveJpeg[i + 1] == 0xDA) last = i;
  }
  // Leaves out the final two bytes, the end-of-image marker, which must come once, after all the
  // copies. The copies carry no Huffman table of their own; the one defined before the original
  // scan stays in force for them.
  const Bytes scan(progressiveJpeg.begin() + static_cast<std::ptrdiff_t>(last), progressiveJpeg.end() - 2);
  auto repeated = [&](int times) {
    // This start already holds the file's ten scans, so 20 repeats make 30 and 600 make 610.
    Bytes out(progressiveJpeg.begin(), progressiveJpeg.end() - 2);
    for (int k = 0; k < times; ++k) out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
  };
  vlv::Texture t;
  const Bytes some = repeated(20);
  // Shows that repeating a scan is acceptable in itself, so the refusal below comes from the
  // number of scans and not from a malformed file.
  EXPECT_TRUE(vlv::decodeJpeg(some.data(), some.size(), t));
  const Bytes many = repeated(600);
  // The successful decode filled the target, so the marks have to be set again.
  t = untouchedTarget();
  EXPECT_FALSE(vlv::decodeJpeg(many.data(), many.size(), t));
  expectUntouched(t);
}

// Thumbnails larger than what a card and the preview draw are kept scaled down, shape kept; those
// that fit are the decoder's own pixels.
TEST(DecodeJpeg, LargePicturesAreKeptScaledDownToFitTheSide) {
  // The longer side is brought down to the limit and the other follows in proportion, rounded to
  // nearest: 1000 * 512 / 3000 = 170.7 gives 171. For 5000 x 4 the height would be 0.4, but it is
  // kept at 1 so that the picture does not vanish. 480 x 270 already fits and is not enlarged.
  const struct {
    int width, height, side;
    int keptWidth, keptHeight;
  } cases[] = {
      {2000, 1000, 512, 512, 256},
      {1000, 3000, 512, 171, 512},
      {4096, 4096, 512, 512, 512},
      {480, 270, 512, 480, 270},
      {5000, 4, 512, 512, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // Flat orange: scaled or not, every pixel stays that colour (within the codec's rounding).
    const Bytes rgb = [&] {
      Bytes flat(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3);
      for (std::size_t i = 0; i < flat.size(); i += 3) flat[i] = 224, flat[i + 1] = 135, flat[i + 2] = 58;
      return flat;
    }();
    Bytes jpeg;
    ASSERT_TRUE(stbi_write_jpg_to_func(append, &jpeg, c.width, c.height, 3, rgb.data(), 95));
    vlv::Texture kept;
    ASSERT_TRUE(vlv::decodeJpegWithin(jpeg.data(), jpeg.size(), c.side, kept));
    EXPECT_EQ(kept.width, c.keptWidth);
    EXPECT_EQ(kept.height, c.keptHeight);
    ASSERT_EQ(kept.pixels.size(), static_cast<std::size_t>(c.keptWidth) * static_cast<std::size_t>(c.keptHeight) * 3);
    int worst = 0;
    // The source is one flat colour, so its first three bytes stand for every pixel, and i % 3
    // picks the channel whatever size was kept.
    for (std::size_t i = 0; i < kept.pixels.size(); ++i) worst = std::max(worst, std::abs(kept.pixels[i] - rgb[i % 3]));
    EXPECT_LE(worst, 6);
    // Only the 480 x 270 case gets here. Its pixels must equal a plain decode byte for byte, which
    // shows that no resampling took place.
    if (c.width <= c.side && c.height <= c.side) {
      vlv::Texture whole;
      ASSERT_TRUE(vlv::decodeJpeg(jpeg.data(), jpeg.size(), whole));
      EXPECT_EQ(kept.pixels, whole.pixels);
    }
  }
}
