// The one place stb_image is compiled for the browser: its JPEG decoder only, from memory only. No failure texts
// are kept, so decoding keeps no state between calls and runs on any number of threads at once.
// The flip-on-load switch is never set anywhere: rows always come out top first.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_FAILURE_STRINGS
// The library's own cap on a side, the largest texture Direct3D 11 accepts. decodeJpeg also
// bounds the pixel count before anything is decoded.
#define STBI_MAX_DIMENSIONS 16384
// Zeroed allocations: this version of the decoder reads Huffman and quantisation tables that a
// corrupt file uses without defining; zeroed they decode to flat pixels instead of reading out of
// bounds through garbage.
#include <cstdlib>
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC(pointer, size) std::realloc(pointer, size)
#define STBI_FREE(pointer) std::free(pointer)
#include <stb/stb_image.h>

// Its resizer, for pictures larger than what is kept of them (decodeJpegWithin).
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
