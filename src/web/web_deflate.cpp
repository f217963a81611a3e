#include "web/web_deflate.h"

#include <zlib.h>

#include "base/bm_block.h"
#include "base/raise_error.h"

int DeflateToBlock(const void* bytes, uint64_t n, BmBlock* out) {
  uLongf bound = compressBound(static_cast<uLong>(n));
  if (int status = out->SetSize(bound)) return status;
  if (compress2(out->data, &bound, static_cast<const Bytef*>(bytes), static_cast<uLong>(n),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return 5;
  }
  return out->SetSize(bound);
}

int InflateToBlock(const void* bytes, uint64_t n, uint64_t limit, BmBlock* out,
                   uint64_t* too_large) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 5;
  stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(bytes));
  stream.avail_in = static_cast<uInt>(n);
  uint8_t chunk[16384];
  int result = Z_OK;
  int status = 0;
  while (result != Z_STREAM_END) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      status = RaiseError("Unable to inflate request body");
      break;
    }
    uint64_t produced = sizeof chunk - stream.avail_out;
    if (out->size + produced > limit) {
      *too_large = out->size + produced;
      status = 13;
      break;
    }
    uint64_t count = 0;
    if ((status = out->Write(chunk, produced, &count)) != 0) break;
    if (result == Z_OK && produced == 0 && stream.avail_in == 0) {
      status = RaiseError("Unable to inflate request body");  // truncated stream
      break;
    }
  }
  inflateEnd(&stream);
  return status;
}
