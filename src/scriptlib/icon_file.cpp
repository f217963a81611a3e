#include "scriptlib/icon_file.h"

#include <new>

#include "base/status_code.h"
#include "base/t_read_buf_file.h"

namespace {

constexpr uint64_t kHeaderBytes = 6;
constexpr uint64_t kDirectoryEntryBytes = 16;
constexpr uint64_t kInfoHeaderBytes = 40;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Palette entries for a bit count; -1 for one the format does not accept.
int PaletteEntries(uint32_t bit_count) {
  switch (bit_count) {
    case 4:
      return 16;
    case 8:
      return 256;
    case 16:
    case 24:
    case 32:
      return 0;
    default:
      return -1;
  }
}

// Writes until the first failure, which stays in the stream's status.
bool WriteAll(TFile* stream, const void* bytes, uint64_t n) {
  if (stream->status != 0) return false;
  uint64_t count = 0;
  stream->status = stream->Write(bytes, n, &count);
  return stream->status == 0;
}

// Takes `rows` rows of `row_bytes` each, bottom row first, into a block that
// holds them top row first. The caller has checked that they fit the image.
int ReadRows(TFile* stream, uint64_t rows, uint64_t row_bytes, BmBlock* bits) {
  if (int status = bits->SetSize(rows * row_bytes)) return status;
  for (uint64_t i = 0; i < rows; ++i) {
    if (int status = stream->ReadExact(bits->data + (rows - 1 - i) * row_bytes, row_bytes)) {
      return status;
    }
  }
  return 0;
}

void WriteRows(TFile* stream, uint64_t rows, const BmBlock& bits) {
  if (rows == 0) return;
  uint64_t row_bytes = bits.size / rows;
  for (uint64_t i = rows; i-- > 0;) {
    if (!WriteAll(stream, bits.data + i * row_bytes, row_bytes)) return;
  }
}

// Takes rows * row_bytes from *budget; false when they do not fit.
bool Consume(uint64_t rows, uint64_t row_bytes, uint64_t* budget) {
  if (row_bytes != 0 && rows > *budget / row_bytes) return false;
  *budget -= rows * row_bytes;
  return true;
}

}  // namespace

uint64_t IconImage::ColorRowBytes(uint64_t width, uint64_t bit_count) {
  return (width * bit_count + 31) / 32 * 4;
}

int IconImage::Read(TFile* stream, uint64_t limit) {
  uint8_t header[kInfoHeaderBytes];
  if (int status = stream->ReadExact(header, sizeof header)) return status;
  if (U16(header + 12) != 1) return kStatusInvalidFormat;
  bitCount = U16(header + 14);
  if (U32(header + 16) != 0) return kStatusInvalidFormat;
  int entries = PaletteEntries(bitCount);
  if (entries < 0) return kStatusInvalidFormat;

  // The header's width may be anything up to 2^32: every size is bounded by
  // the entry's bytes before a block is allocated for it.
  uint64_t header_width = U32(header + 4);
  bitmapWidth = static_cast<uint32_t>(header_width);
  uint64_t color_row = ColorRowBytes(header_width, bitCount);
  uint64_t mask_row = MaskRowBytes(header_width);
  uint64_t budget = limit < kInfoHeaderBytes ? 0 : limit - kInfoHeaderBytes;
  if (!Consume(static_cast<uint64_t>(entries), 4, &budget) ||
      !Consume(height, color_row, &budget) || !Consume(maskHeight, mask_row, &budget)) {
    return kStatusInvalidFormat;
  }

  if (int status = palette.SetSize(static_cast<uint64_t>(entries) * 4)) return status;
  if (int status = stream->ReadExact(palette.data, palette.size)) return status;
  if (int status = ReadRows(stream, height, color_row, &colorBits)) return status;
  return ReadRows(stream, maskHeight, mask_row, &maskBits);
}

uint64_t IconImage::ResourceBytes() const {
  return kInfoHeaderBytes + palette.size + colorBits.size + maskBits.size;
}

void IconImage::Write(TFile* stream) const {
  uint8_t header[kInfoHeaderBytes] = {};
  Put32(header, kInfoHeaderBytes);
  // The header width that goes with the stored rows, so the file reads back.
  Put32(header + 4, bitmapWidth != 0 ? bitmapWidth : width);
  Put32(header + 8, static_cast<uint64_t>(height) + maskHeight);
  Put16(header + 12, 1);
  Put16(header + 14, bitCount);
  Put32(header + 20, colorBits.size + maskBits.size);
  if (!WriteAll(stream, header, sizeof header)) return;
  if (palette.size != 0 && !WriteAll(stream, palette.data, palette.size)) return;
  WriteRows(stream, height, colorBits);
  WriteRows(stream, maskHeight, maskBits);
}

int IconFile::Load(const BmBlock& block) {
  DeleteImages();
  int status = LoadImages(block);
  if (status != 0) DeleteImages();  // a failed load leaves no half-read images
  return status;
}

int IconFile::LoadImages(const BmBlock& block) {
  const uint8_t* data = block.data;
  if (block.size < kHeaderBytes) return kStatusEndOfData;
  if (U16(data) != 0 || U16(data + 2) != 1) return kStatusInvalidFormat;
  uint64_t count = U16(data + 4);
  // The directory must fit the file before any entry is made for it.
  if (count > (block.size - kHeaderBytes) / kDirectoryEntryBytes) return kStatusEndOfData;
  if (int status = SetImageCount(count)) return status;

  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = data + kHeaderBytes + i * kDirectoryEntryBytes;
    IconImage* image = images[i];
    image->width = entry[0] == 0 ? 256 : entry[0];
    image->height = entry[1] == 0 ? 256 : entry[1];
    if (entry[3] != 0) return kStatusInvalidFormat;
    image->bitCount = U16(entry + 6);
    image->maskWidth = image->width;
    image->maskHeight = image->height;
    uint64_t bytes = U32(entry + 8);
    uint64_t offset = U32(entry + 12);
    if (offset > block.size || bytes > block.size - offset) return kStatusInvalidFormat;
    TReadBufFile image_stream(data + offset, bytes);
    if (int status = image->Read(&image_stream, bytes)) return status;
  }
  return 0;
}

void IconFile::Save(TFile* stream) const {
  uint8_t header[kHeaderBytes] = {};
  Put16(header + 2, 1);
  Put16(header + 4, static_cast<uint32_t>(images.count));
  if (!WriteAll(stream, header, sizeof header)) return;

  uint64_t offset = kHeaderBytes + kDirectoryEntryBytes * images.count;
  for (const IconImage* image : images) {
    uint8_t entry[kDirectoryEntryBytes] = {};
    entry[0] = static_cast<uint8_t>(image->width);
    entry[1] = static_cast<uint8_t>(image->height);
    entry[2] = image->bitCount == 4 ? 16 : 0;
    Put16(entry + 4, 1);
    Put16(entry + 6, image->bitCount);
    uint64_t bytes = image->ResourceBytes();
    Put32(entry + 8, bytes);
    Put32(entry + 12, offset);
    offset += bytes;
    if (!WriteAll(stream, entry, sizeof entry)) return;
  }
  for (const IconImage* image : images) {
    image->Write(stream);
    if (stream->status != 0) return;
  }
}

int IconFile::SetImageCount(uint64_t n) {
  uint64_t old = images.count;
  if (n <= old) {
    for (uint64_t i = n; i < old; ++i) delete images[i];
    return images.SetCount(n);
  }
  if (int status = images.SetCount(n)) return status;
  for (uint64_t i = old; i < n; ++i) {
    images[i] = new (std::nothrow) IconImage();
    if (images[i] == nullptr) {
      // Keep the images made so far; the list holds no empty slot.
      (void)images.SetCount(i);  // shrinking within the block cannot fail
      return kStatusOutOfMemory;
    }
  }
  return 0;
}

void IconFile::DeleteImages() {
  for (IconImage* image : images) delete image;
  images.Free();
}

void IconFile::DeleteImageRange(uint64_t first, uint64_t last) {
  for (uint64_t i = first; i <= last && i < images.count; ++i) {
    delete images[i];
    images[i] = nullptr;
  }
}
