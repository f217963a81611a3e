// IconFile: icon files (ICO) with uncompressed bitmap images, read from a
// byte block and written to a stream image by image.
//
// File format, all integers little-endian:
//   header (6 bytes): reserved (2) = 0, type (2) = 1, count (2)
//   directory, count entries of 16 bytes from offset 6:
//     width (1), height (1), colour count (1), reserved (1) = 0, planes (2),
//     bit count (2), bytes in resource (4), image offset (4) from the file's
//     start. A width or height byte of 0 stands for 256.
//   image data at its offset: a 40-byte bitmap information header (size,
//     width, height of colour and mask together, planes = 1, bit count,
//     compression = 0, image size, two resolutions, colours used, important
//     colours), the palette (16 entries of 4 bytes for 4 bits per pixel,
//     256 for 8, none for 16, 24 and 32), `height` colour rows, then
//     `maskHeight` rows of the 1-bit mask. Each bitmap is stored bottom row
//     first; each row is padded with zero bits to a multiple of 4 bytes.
//
// Invariants checked on load (13 otherwise): reserved fields 0, type 1,
// planes 1, compression 0 (PNG images fail here), a bit count with a known
// palette size (1- and 2-bit images are refused), every image inside the
// file, and the rows an image declares inside its entry's byte count. The
// sizes are computed in 64 bits and checked before anything is allocated.
//
// In memory, rows are stored top row first. One thread at a time.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/t_array.h"
#include "base/t_file.h"

class IconImage {
 public:
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitCount = 0;
  // 4-byte colour entries: blue, green, red, reserved.
  BmBlock palette;
  BmBlock colorBits;
  uint32_t maskWidth = 0;
  uint32_t maskHeight = 0;
  BmBlock maskBits;
  // The width in the image's own header, which sets the length of the
  // stored rows; a directory entry may name another. 0: `width`.
  uint32_t bitmapWidth = 0;

  // Bytes of one colour row and of one mask row, padded to 4 bytes.
  static uint64_t ColorRowBytes(uint64_t width, uint64_t bit_count);
  static uint64_t MaskRowBytes(uint64_t width) { return ColorRowBytes(width, 1); }

  // Reads the bitmap information header, the palette and both bitmaps from
  // a stream that holds exactly `limit` bytes of this image; `height` and
  // `maskHeight` must be set. 13 for an invalid image, the stream's status
  // when it ends early, 5 when memory runs out.
  [[nodiscard]] int Read(TFile* stream, uint64_t limit);
  // Writes the image as the file stores it; stops at the first failed write,
  // whose status stays in the stream's status.
  void Write(TFile* stream) const;
  // The bytes Write produces.
  uint64_t ResourceBytes() const;
};

class IconFile {
 public:
  IconFile() = default;
  IconFile(const IconFile&) = delete;
  IconFile& operator=(const IconFile&) = delete;
  ~IconFile() { DeleteImages(); }

  // The images in file order; the list owns them.
  TArray<IconImage*> images;

  // Replaces the list with the images of a whole file held in `block`:
  // 0, 13 for an invalid file, 7 when the data ends early, 5 when memory
  // runs out. On failure the list is left empty. A directory that claims
  // more entries than the file can hold ends early (7) before any image is
  // made for it.
  [[nodiscard]] int Load(const BmBlock& block);
  // Writes the whole file. Write failures are reported only through the
  // stream's status: the first failure stops the writing and stays there.
  void Save(TFile* stream) const;

  // Grows the list with new empty images or deletes those beyond n; 5 when
  // memory runs out (the images made so far stay).
  [[nodiscard]] int SetImageCount(uint64_t n);
  // Deletes every image and frees the list.
  void DeleteImages();
  // Deletes the images first..last (inclusive) and leaves null in their
  // places for the caller to close up.
  void DeleteImageRange(uint64_t first, uint64_t last);

 private:
  [[nodiscard]] int LoadImages(const BmBlock& block);
};
