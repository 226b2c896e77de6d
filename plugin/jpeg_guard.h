// What the JPEG decoder of the system cannot be trusted with. Its version (stb_image 2.27) writes
// past its Huffman tables when a table segment declares more than 256 codes, which no valid JPEG
// does, so such data is refused before the decoder sees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlv {

// For data starting with the start-of-image marker FF D8. False when a Huffman table segment the
// decoder could read declares more than 256 codes, or when the data is broken where the decoder
// refuses it anyway. The segments are walked as the decoder walks them: up to the first scan each
// segment is followed by its declared length, padding between header segments is skipped. After
// the first scan the entropy-coded data decides where the decoder reads next, so every FF C4 it
// could take for a table marker is checked (more than 64 of them are refused outright: real files
// have a handful, and coded data never holds FF C4).
bool jpegTablesFit(const std::uint8_t* bytes, std::size_t size);

}  // namespace vlv
