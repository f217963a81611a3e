// Pixel dimensions of image files, read from their headers.
//
// Stands in for the system imaging library's width and height of a loaded
// image. Recognised by their leading bytes: PNG, JPEG (any frame type), GIF,
// BMP (core and info headers; a top-down bitmap's negative height counts as
// its size), TIFF (both byte orders, the first image) and ICO/CUR (the first
// image of the directory; 0 in a directory entry means 256). Only the
// headers are read: the pixel data is neither decoded nor checked. Any
// input is safe to pass; nothing is read past size.
#pragma once

#include <cstdint>

namespace platform {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// True with *out set for a recognised image whose width and height are both
// at least 1; false (out untouched) for anything else, truncated headers
// included.
bool ReadImageSize(const void* data, uint64_t size, ImageSize* out);

}  // namespace platform
