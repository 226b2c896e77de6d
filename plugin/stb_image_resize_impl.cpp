// The one place stb's resizer is compiled for the browser: thumbnails larger than what is kept of
// them are filtered down to the side kept (decodeJpegWithin).
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
