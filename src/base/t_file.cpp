/*
 * Implements what streams have in common on top of the ReadRaw and Write of each class. Reading
 * helpers go through Read, which drains the push-back buffer before it calls ReadRaw, so a helper
 * that took too much can return the surplus with PushBack. Writing helpers format a value into
 * small pieces and leave the result of Write in status. Optional abilities such as sizes and
 * positions have defaults here that refuse, and ReadAllTo picks its copying method by which of
 * them the source offers.
 */
#include "base/t_file.h"

#include <cstring>

#include "base/bm_alloc.h"
#include "base/bm_block.h"
#include "base/status_code.h"

namespace {

constexpr uint64_t kSkipChunk = 65536;
constexpr uint64_t kReadAllChunk = 1048576;
constexpr uint64_t kReadStrChunk = 16384;
constexpr uint64_t kLineChunk = 1024;

// Appends n bytes to a string; 5 when it cannot grow.
int AppendBytes(BmStr* text, const void* bytes, uint64_t n) {
  if (n == 0) return 0;
  // The old length is where the new bytes start, so it is taken before SetLength changes it.
  uint64_t old = text->length;
  if (int status = text->SetLength(old + n)) return status;
  memcpy(text->data + old, bytes, n);
  return 0;
}

}  // namespace

TFile::~TFile() { DropPushBack(); }

void TFile::DropPushBack() {
  BmFreeBuffer(push_back_);
  // Pointer and length are reset together because the object may live on, as after
  // TReadBufFile::Attach, and a later PushBack grows from this pointer.
  push_back_ = nullptr;
  push_back_length_ = 0;
}

int TFile::Close() {
  Release();
  return 0;
}

int TFile::PushBack(const void* bytes, uint64_t n) {
  if (n == 0) return 0;
  // A local pointer takes the new address, so push_back_ and its length are not touched when
  // growing fails.
  uint8_t* buffer = push_back_;
  if (int status = ReallocBuffer(&buffer, push_back_length_ + n)) return status;
  push_back_ = buffer;
  // With "cd" held and "ab" pushed, "cd" moves to index 2 and "ab" goes to index 0, so Read
  // delivers "abcd". The ranges can overlap, hence memmove.
  memmove(push_back_ + n, push_back_, push_back_length_);
  memcpy(push_back_, bytes, n);
  push_back_length_ += n;
  return 0;
}

int TFile::GetStreamSize(uint64_t*) { return kStatusNotSupported; }
int TFile::SetSize(uint64_t) { return kStatusNotSupported; }
int TFile::SetIOPos(int64_t, int) { return kStatusNotSupported; }
// Succeeds although it does nothing: ReadAllTo calls it for any source of known size, and a
// failing default would stop the copy.
int TFile::Reserve(uint64_t) { return 0; }
int TFile::SetPosition(uint64_t) { return kStatusNotSupported; }
bool TFile::GetDirectBuffer(const uint8_t**, uint64_t*) { return false; }

bool TFile::IsSizeKnown(uint64_t* size) { return GetStreamSize(size) == 0; }

// With 5 bytes held, a request for 3 copies them and shifts the other 2 to the front; a request
// for 8 returns just the 5. A request for 0 bytes succeeds without touching the source.
int TFile::Read(void* buffer, uint64_t n, uint64_t* count) {
  if (push_back_length_ >= n) {
    if (n != 0) {
      memcpy(buffer, push_back_, n);
      memmove(push_back_, push_back_ + n, push_back_length_ - n);
      push_back_length_ -= n;
    }
    *count = n;
    return 0;
  }
  if (push_back_length_ == 0) return ReadRaw(buffer, n, count);
  memcpy(buffer, push_back_, push_back_length_);
  *count = push_back_length_;
  push_back_length_ = 0;
  return 0;
}

// Repeats Read because one call may deliver less than asked. The loop advances only by count, so
// it depends on a successful read giving at least one byte.
int TFile::ReadExact(void* buffer, uint64_t n) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  while (done < n) {
    uint64_t count = 0;
    if (int status = Read(out + done, n - done, &count)) return status;
    done += count;
  }
  return 0;
}

int TFile::Skip(uint64_t n) {
  if (n == 0) return 0;
  uint64_t chunk = n < kSkipChunk ? n : kSkipChunk;
  void* scratch = BmAlloc(chunk);
  if (scratch == nullptr) return kStatusOutOfMemory;
  int result = 0;
  while (n > 0) {
    uint64_t count = 0;
    // The last request shrinks to what is left, so bytes after the skipped range stay in the
    // stream: 70000 is read as 65536 and then at most 4464.
    int status = Read(scratch, n < chunk ? n : chunk, &count);
    if (status == kStatusEndOfData) break;
    if (status != 0) {
      result = status;
      break;
    }
    n -= count;
  }
  BmFree(scratch);
  return result;
}

// Tries the cheapest way first: one write straight from the source's memory, then reading directly
// into a block grown to fit, and last a loop over a 1 MB chunk. Write failures are left in the
// destination's status as well as returned.
int TFile::ReadAllTo(TFile* destination) {
  const uint8_t* direct = nullptr;
  uint64_t size = 0;
  if (GetDirectBuffer(&direct, &size)) {
    uint64_t count = 0;
    destination->status = destination->Write(direct, size, &count);
    return destination->status;
  }
  bool size_known = IsSizeKnown(&size);
  if (size_known && destination->IsClass("BmBlock")) {
    auto* block = static_cast<BmBlock*>(destination);
    // Existing content is kept: a block of 100 bytes and a source of 40 grow to 140, and reading
    // starts at index 100.
    uint64_t start = block->size;
    if (int status = block->SetSize(start + size)) return status;
    // An empty source leaves the block without a buffer to read into.
    return size == 0 ? 0 : ReadExact(block->data + start, size);
  }
  if (size_known) {
    if (int status = destination->Reserve(size)) return status;
  }
  void* chunk = BmAlloc(kReadAllChunk);
  if (chunk == nullptr) return kStatusOutOfMemory;
  int result = 0;
  for (;;) {
    uint64_t count = 0;
    int status = Read(chunk, kReadAllChunk, &count);
    // Running out of data is how the loop normally finishes, so result stays 0.
    if (status == kStatusEndOfData) break;
    if (status != 0) {
      result = status;
      break;
    }
    uint64_t written = 0;
    destination->status = destination->Write(chunk, count, &written);
    if (destination->status != 0) {
      result = destination->status;
      break;
    }
  }
  BmFree(chunk);
  return result;
}

int TFile::ReadAllToStr(BmStr* text, bool use_size) {
  uint64_t size = 0;
  if (use_size && GetStreamSize(&size) == 0) {
    if (int status = text->SetLength(size)) return status;
    // Only the size reported beforehand is read; a size of 0 returns without a read.
    return ReadExact(text->data, size);
  }
  text->Free();
  uint8_t scratch[kReadStrChunk];
  for (;;) {
    uint64_t count = 0;
    int status = Read(scratch, sizeof scratch, &count);
    if (status == kStatusEndOfData) return 0;
    if (status != 0) return status;
    if (int grow = AppendBytes(text, scratch, count)) return grow;
  }
}

// Reads chunks of up to 1024 bytes, keeps what precedes the LF and pushes the surplus back. For
// "ab\r\ncd" take is 3, "cd" returns to the stream, and the CR is then cut to leave "ab".
int TFile::ReadLine(BmStr* line) {
  line->Free();
  uint8_t scratch[kLineChunk];
  for (;;) {
    uint64_t count = 0;
    int status = Read(scratch, sizeof scratch, &count);
    if (status == kStatusEndOfData) {
      // A last line without LF still counts as a line; the end is reported only when nothing was
      // gathered.
      if (line->length == 0) return kStatusEndOfData;
      break;
    }
    if (status != 0) return status;
    auto* lf = static_cast<uint8_t*>(memchr(scratch, '\n', count));
    uint64_t take = lf != nullptr ? static_cast<uint64_t>(lf - scratch) : count;
    if (int grow = AppendBytes(line, scratch, take)) return grow;
    if (lf != nullptr) {
      if (int pushed = PushBack(lf + 1, count - take - 1)) return pushed;
      // An empty line must leave here, since length - 1 below would wrap around at 0.
      if (line->length == 0) return 0;
      break;
    }
  }
  // Checked on the gathered line instead of the chunk, so a CR that ended one chunk is found when
  // its LF opens the next.
  if (line->data[line->length - 1] == '\r') return line->SetLength(line->length - 1);
  return 0;
}

int TFile::ReadZStr(BmStr* text) {
  text->Free();
  for (;;) {
    uint8_t byte = 0;
    uint64_t count = 0;
    // Single-byte reads take nothing beyond the zero byte, so no push-back is needed. The zero
    // itself is consumed but not stored.
    if (int status = Read(&byte, 1, &count)) return status;
    if (count == 0) continue;
    if (byte == 0) return 0;
    if (int grow = AppendBytes(text, &byte, 1)) return grow;
  }
}

int TFile::ReadUInt32LE(uint64_t* value) {
  uint8_t b[4];
  if (int status = ReadExact(b, 4)) return status;
  *value = static_cast<uint64_t>(b[0]) | static_cast<uint64_t>(b[1]) << 8 |
           static_cast<uint64_t>(b[2]) << 16 | static_cast<uint64_t>(b[3]) << 24;
  return 0;
}

int ReadUInt64BE(TFile* stream, uint64_t* value) {
  uint8_t b[8];
  if (int status = stream->ReadExact(b, 4)) return status;
  if (int status = stream->ReadExact(b + 4, 4)) return status;
  uint64_t v = 0;
  // Each step moves the earlier bytes up by 8 bits: final bytes 1 and 2 after six zeros give 1 *
  // 256 + 2 = 258.
  for (uint8_t byte : b) v = v << 8 | byte;
  *value = v;
  return 0;
}

int TFile::WriteUInt64BE(uint64_t value) {
  uint8_t b[8];
  // Fills from the end, because the lowest byte of value belongs in b[7].
  for (int i = 7; i >= 0; --i, value >>= 8) b[i] = static_cast<uint8_t>(value);
  uint64_t count = 0;
  status = Write(b, 4, &count);
  status = Write(b + 4, 4, &count);
  return status;
}

void TFile::WriteDateTime(DateTime value) {
  const uint8_t bytes[7] = {static_cast<uint8_t>(value.year >> 8),
                            static_cast<uint8_t>(value.year),
                            value.month,
                            value.day,
                            value.hour,
                            value.minute,
                            value.second};
  uint64_t count = 0;
  // The year goes out as one piece, high byte first: 2024 becomes 7 and 232.
  status = Write(bytes, 2, &count);
  for (int i = 2; i < 7 && status == 0; ++i) status = Write(bytes + i, 1, &count);
}

TFile* TFile::WriteDecimal16(uint16_t value) { return WriteDecimal(value); }

TFile* TFile::WriteDecimal(uint64_t value) {
  // The largest 64-bit value has 20 digits, so the array always suffices; no terminating zero is
  // stored.
  char digits[20];
  int start = sizeof digits;
  // Digits come lowest first and are placed from the end backwards: 507 leaves start at 17 and 3
  // bytes to write. Testing after the first digit makes 0 come out as "0".
  do {
    digits[--start] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  uint64_t count = 0;
  status = Write(digits + start, sizeof digits - start, &count);
  return this;
}

TFile* TFile::WriteCStr(const char* text) {
  uint64_t count = 0;
  status = Write(text, strlen(text), &count);
  return this;
}

TFile* TFile::WriteCrLf() {
  uint64_t count = 0;
  status = Write("\r\n", 2, &count);
  return this;
}

// Ordinary characters are collected into runs and written in one piece; run marks the first
// character not yet written. The text a"b goes out as a, then a backslash and a quote, then b.
void TFile::WriteEscaped(const char* text) {
  uint64_t count = 0;
  const char* run = text;
  for (const char* p = text;; ++p) {
    char letter = 0;
    switch (*p) {
      case '\t':
        letter = 't';
        break;
      case '\n':
        letter = 'n';
        break;
      case '\r':
        letter = 'r';
        break;
      case '"':
        letter = '"';
        break;
      case '\\':
        letter = '\\';
        break;
      // Leaves the switch instead of continuing, so the final run is written before the return.
      case 0:
        break;
      default:
        // Continues the for loop, which extends the run by this character.
        continue;
    }
    // The run is empty when two special characters are adjacent or one opens the text.
    if (p > run) status = Write(run, p - run, &count);
    if (*p == 0) return;
    status = Write("\\", 1, &count);
    status = Write(&letter, 1, &count);
    run = p + 1;
  }
}
