#include "base/bm_delim_read_stream.h"

#include <cstring>

#include "base/bm_alloc.h"
#include "base/status_code.h"

namespace {

constexpr uint64_t kSkipPiece = 32768;

}  // namespace

BmDelimReadStream::BmDelimReadStream(TFile* inner, const BmStr& delimiter, bool consume_delimiter)
    : inner_(inner), delimiter_(delimiter), consume_delimiter_(consume_delimiter) {
  inner_->AddRef();
}

int BmDelimReadStream::ReadRaw(void* buffer, uint64_t n, uint64_t* count) {
  *count = 0;
  if (found_) return kStatusEndOfData;
  auto* piece = static_cast<uint8_t*>(buffer);
  const auto* delim = reinterpret_cast<const uint8_t*>(delimiter_.Text());
  const uint64_t d = delimiter_.length;
  uint64_t m = 0;
  if (int status = inner_->Read(buffer, n, &m)) return status;
  if (d == 0) {
    *count = m;
    return 0;
  }

  // A complete occurrence inside the piece.
  for (uint64_t i = 0; i + d <= m; ++i) {
    if (piece[i] != delim[0] || memcmp(piece + i, delim, d) != 0) continue;
    found_ = true;
    *count = i;
    uint64_t keep = consume_delimiter_ ? i + d : i;
    (void)inner_->PushBack(piece + keep, m - keep);  // the next reader's bytes
    return 0;
  }

  // The earliest occurrence cut off by the end of the piece.
  uint64_t i = m >= d ? m - d + 1 : 0;
  for (; i < m; ++i) {
    if (memcmp(piece + i, delim, m - i) == 0) break;
  }
  if (i == m) {
    *count = m;
    return 0;
  }

  const uint64_t k = m - i;
  const uint64_t missing = d - k;
  auto* rest = static_cast<uint8_t*>(BmAlloc(missing));
  if (rest == nullptr) return kStatusOutOfMemory;
  uint64_t got = 0;
  int status = 0;
  while (got < missing) {
    uint64_t c = 0;
    status = inner_->Read(rest + got, missing - got, &c);
    if (status != 0) break;
    got += c;
  }
  if (status == kStatusEndOfData) {
    // The data ended inside a partial delimiter: its bytes are data.
    (void)inner_->PushBack(rest, got);
    *count = m;
    status = 0;
  } else if (status == 0 && memcmp(rest, delim + k, missing) == 0) {
    found_ = true;
    *count = i;
    if (!consume_delimiter_) (void)inner_->PushBack(delim, d);
  } else if (status == 0) {
    // Not the delimiter. A later start may still lie in the piece's tail
    // (a delimiter that overlaps itself), so only the byte at i is settled.
    (void)inner_->PushBack(rest, missing);
    (void)inner_->PushBack(piece + i + 1, k - 1);
    *count = i + 1;
  }
  BmFree(rest);
  return status;
}

int BmDelimReadStream::Write(const void*, uint64_t, uint64_t* count) {
  *count = 0;
  return kStatusNotSupported;
}

int SkipPastDelimiter(TFile* stream, const BmStr& delimiter) {
  auto* reader = new (std::nothrow) BmDelimReadStream(stream, delimiter, true);
  if (reader == nullptr) return kStatusOutOfMemory;
  void* piece = BmAlloc(kSkipPiece);
  int result = piece == nullptr ? kStatusOutOfMemory : 0;
  while (result == 0) {
    uint64_t count = 0;
    result = reader->ReadRaw(piece, kSkipPiece, &count);
  }
  BmFree(piece);
  reader->Release();
  return result == kStatusEndOfData ? 0 : result;
}
