#include "jpeg_guard.h"

#include <algorithm>

namespace vlv {

namespace {

// Reads like the decoder: bytes past the end read as 0, and a marker is 0xff, any number of fill
// bytes 0xff, then its code.
class JpegReader {
 public:
  JpegReader(const std::uint8_t* bytes, std::size_t size, std::size_t pos) : bytes_(bytes), size_(size), pos_(pos) {}
  int get8() { return pos_ < size_ ? bytes_[pos_++] : 0; }
  int get16() {
    const int high = get8();
    return high << 8 | get8();
  }
  void skip(int count) { pos_ = count < 0 ? size_ : std::min(size_, pos_ + static_cast<std::size_t>(count)); }
  bool atEnd() const { return pos_ >= size_; }
  std::size_t pos() const { return pos_; }
  // A marker: 0xff, fill bytes 0xff, then its code; noMarker when the next byte is not 0xff.
  static constexpr int noMarker = 0xff;
  int marker() {
    int x = get8();
    if (x != 0xff) return noMarker;
    while (x == 0xff) x = get8();
    return x;
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t pos_;
};

// A DHT segment after its marker. False when a table declares more than 256 codes, and (when
// strict) when the segment is malformed, which the decoder refuses anyway.
bool huffmanSegmentFits(JpegReader& r, bool strict) {
  int left = r.get16() - 2;
  while (left > 0) {
    const int q = r.get8();
    if ((q >> 4) > 1 || (q & 15) > 3) return !strict;
    int codes = 0;
    for (int i = 0; i < 16; ++i) codes += r.get8();
    if (codes > 256) return false;
    r.skip(codes);
    left -= 17 + codes;
    if (r.atEnd()) return !strict || left == 0;
  }
  return !strict || left == 0;
}

// One segment before the first scan; false when the decoder would fail on it or overrun.
bool headerSegmentFits(JpegReader& r, int marker) {
  if (marker == 0xc4) return huffmanSegmentFits(r, true);
  if (marker == 0xdd) {
    if (r.get16() != 4) return false;
    r.skip(2);
    return true;
  }
  if (marker == 0xdb) {
    int left = r.get16() - 2;
    while (left > 0 && !r.atEnd()) {
      const int q = r.get8();
      if ((q >> 4) > 1 || (q & 15) > 3) return false;
      r.skip((q >> 4) != 0 ? 128 : 64);
      left -= (q >> 4) != 0 ? 129 : 65;
    }
    return left == 0;
  }
  if ((marker >= 0xe0 && marker <= 0xef) || marker == 0xfe) {
    const int length = r.get16();
    if (length < 2) return false;
    r.skip(length - 2);
    return true;
  }
  return false;
}

constexpr int maxLaterHuffmanSegments = 64;

}  // namespace

bool jpegTablesFit(const std::uint8_t* bytes, std::size_t size) {
  JpegReader r(bytes, size, 2);  // after the start-of-image marker
  auto isFrame = [](int m) { return m == 0xc0 || m == 0xc1 || m == 0xc2; };

  // The header, up to the frame header.
  int m = r.marker();
  while (!isFrame(m)) {
    if (!headerSegmentFits(r, m)) return false;
    m = r.marker();
    while (m == JpegReader::noMarker) {
      if (r.atEnd()) return false;
      m = r.marker();
    }
  }
  const int frameLength = r.get16();
  if (frameLength < 11) return false;
  r.skip(frameLength - 2);

  // Segments between the frame header and the first scan: no padding allowed here.
  for (m = r.marker(); m != 0xd9; m = r.marker()) {
    if (m == 0xda) break;
    if (m == 0xdc) {  // number of lines
      r.skip(4);
    } else if (!headerSegmentFits(r, m)) {
      return false;
    }
  }
  if (m != 0xda) return true;

  // From the first scan on.
  int candidates = 0;
  for (std::size_t p = r.pos(); p < size; ++p) {
    if (bytes[p] != 0xc4 || bytes[p - 1] != 0xff) continue;
    if (++candidates > maxLaterHuffmanSegments) return false;
    JpegReader later(bytes, size, p + 1);
    if (!huffmanSegmentFits(later, false)) return false;
  }
  return true;
}

}  // namespace vlv
