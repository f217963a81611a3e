#include "platform/image_size.h"

#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// A bounded view of the input; every read checks the offset.
class Bytes {
 public:
  Bytes(const void* data, uint64_t size) : p_(static_cast<const uint8_t*>(data)), n_(size) {}

  uint64_t size() const { return n_; }
  bool Has(uint64_t offset, uint64_t count) const { return offset <= n_ && count <= n_ - offset; }
  bool StartsWith(const char* magic, uint64_t count) const {
    return Has(0, count) && memcmp(p_, magic, count) == 0;
  }
  uint8_t U8(uint64_t at) const { return p_[at]; }
  uint32_t Le16(uint64_t at) const { return p_[at] | (p_[at + 1] << 8); }
  uint32_t Be16(uint64_t at) const { return (p_[at] << 8) | p_[at + 1]; }
  uint32_t Le32(uint64_t at) const {
    return Le16(at) | (static_cast<uint32_t>(Le16(at + 2)) << 16);
  }
  uint32_t Be32(uint64_t at) const {
    return (static_cast<uint32_t>(Be16(at)) << 16) | Be16(at + 2);
  }

 private:
  const uint8_t* p_;
  uint64_t n_;
};

bool Found(uint32_t width, uint32_t height, ImageSize* out) {
  if (width == 0 || height == 0) return false;
  out->width = width;
  out->height = height;
  return true;
}

// Signature, then the first chunk, which must be IHDR: length 13, type,
// width and height big-endian.
bool ReadPng(const Bytes& b, ImageSize* out) {
  if (!b.Has(0, 24) || b.Be32(8) != 13) return false;
  if (b.U8(12) != 'I' || b.U8(13) != 'H' || b.U8(14) != 'D' || b.U8(15) != 'R') return false;
  uint32_t width = b.Be32(16);
  uint32_t height = b.Be32(20);
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
  return Found(width, height, out);
}

// A start-of-frame marker: C0-CF except C4 (Huffman tables), C8 (reserved)
// and CC (arithmetic conditioning).
bool IsStartOfFrame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments after SOI up to the first frame header: length
// (2, counting itself), precision (1), height (2), width (2).
bool ReadJpeg(const Bytes& b, ImageSize* out) {
  uint64_t at = 2;
  while (b.Has(at, 2)) {
    if (b.U8(at) != 0xFF) return false;
    uint8_t marker = b.U8(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;    // no length
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;  // no frame before
    if (!b.Has(at, 2)) return false;
    uint32_t length = b.Be16(at);
    if (length < 2 || !b.Has(at, length)) return false;
    if (IsStartOfFrame(marker)) {
      if (length < 7) return false;
      return Found(b.Be16(at + 5), b.Be16(at + 3), out);
    }
    at += length;
  }
  return false;
}

// "GIF87a" or "GIF89a", the logical screen's width and height (2 each),
// flags (bit 7: a global colour table of 3 * 2^(1 + bits 0-2) bytes
// follows the 7-byte screen descriptor), then extension blocks (0x21,
// label, sub-blocks ending in an empty one) before the first image
// descriptor (0x2C). A file without an image is refused, as decoders do.
bool ReadGif(const Bytes& b, ImageSize* out) {
  if (!b.Has(0, 13)) return false;
  uint8_t flags = b.U8(10);
  uint64_t at = 13;
  if (flags & 0x80) at += 3ull << ((flags & 7) + 1);
  while (b.Has(at, 1)) {
    uint8_t introducer = b.U8(at);
    if (introducer == 0x2C) return Found(b.Le16(6), b.Le16(8), out);
    if (introducer != 0x21 || !b.Has(at, 2)) return false;
    at += 2;
    while (b.Has(at, 1) && b.U8(at) != 0) at += 1 + b.U8(at);
    ++at;
  }
  return false;
}

// "BM", the file header (14 bytes), then the DIB header whose size comes
// first: 12 for the core header (16-bit unsigned sizes), 16 and above for
// the later ones (32-bit signed sizes; a negative height is top-down).
bool ReadBmp(const Bytes& b, ImageSize* out) {
  if (!b.Has(14, 4)) return false;
  uint32_t header = b.Le32(14);
  if (header == 12) {
    if (!b.Has(18, 4)) return false;
    return Found(b.Le16(18), b.Le16(20), out);
  }
  if (header < 16 || !b.Has(18, 8)) return false;
  auto width = static_cast<int32_t>(b.Le32(18));
  auto height = static_cast<int32_t>(b.Le32(22));
  if (width <= 0 || height == INT32_MIN) return false;
  return Found(static_cast<uint32_t>(width), static_cast<uint32_t>(height < 0 ? -height : height),
               out);
}

// "II*\0" (little-endian) or "MM\0*" (big-endian), the offset of the first
// directory, its entry count (2), then 12-byte entries: tag (2), type (2),
// count (4), value (4, left-aligned). ImageWidth is tag 256, ImageLength
// 257, each SHORT (3) or LONG (4).
bool ReadTiff(const Bytes& b, ImageSize* out) {
  bool le = b.U8(0) == 'I';
  auto u16 = [&](uint64_t at) { return le ? b.Le16(at) : b.Be16(at); };
  auto u32 = [&](uint64_t at) { return le ? b.Le32(at) : b.Be32(at); };
  if (!b.Has(0, 8)) return false;
  uint64_t dir = u32(4);
  if (!b.Has(dir, 2)) return false;
  uint32_t entries = u16(dir);
  uint32_t width = 0;
  uint32_t height = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    uint64_t entry = dir + 2 + 12ull * i;
    if (!b.Has(entry, 12)) return false;
    uint32_t tag = u16(entry);
    uint32_t type = u16(entry + 2);
    if (tag != 256 && tag != 257) continue;
    uint32_t value;
    if (type == 3) {
      value = u16(entry + 8);
    } else if (type == 4) {
      value = u32(entry + 8);
    } else {
      return false;
    }
    (tag == 256 ? width : height) = value;
  }
  return Found(width, height, out);
}

// Reserved 0 (2), type 1 icon or 2 cursor (2), image count (2), then
// 16-byte entries whose first two bytes are width and height.
bool ReadIco(const Bytes& b, ImageSize* out) {
  if (!b.Has(0, 6 + 16) || b.Le16(4) == 0) return false;
  uint32_t width = b.U8(6);
  uint32_t height = b.U8(7);
  return Found(width == 0 ? 256 : width, height == 0 ? 256 : height, out);
}

}  // namespace

bool ReadImageSize(const void* data, uint64_t size, ImageSize* out) {
  Bytes b(data, size);
  if (b.StartsWith("\x89PNG\r\n\x1a\n", 8)) return ReadPng(b, out);
  if (b.StartsWith("\xFF\xD8\xFF", 3)) return ReadJpeg(b, out);
  if (b.StartsWith("GIF87a", 6) || b.StartsWith("GIF89a", 6)) return ReadGif(b, out);
  if (b.StartsWith("BM", 2)) return ReadBmp(b, out);
  if (b.StartsWith("II*\0", 4) || b.StartsWith("MM\0*", 4)) return ReadTiff(b, out);
  if (b.StartsWith("\0\0\1\0", 4) || b.StartsWith("\0\0\2\0", 4)) return ReadIco(b, out);
  return false;
}

}  // namespace platform
