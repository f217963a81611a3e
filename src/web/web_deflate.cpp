/*
 * Converts bytes to and from the zlib format, either whole in a BmBlock or piece by piece from a
 * file to a callback. Both decoders share one pattern: inflate into a fixed-size piece, test the
 * running size against the limit, then pass the piece on, so a small input that expands enormously
 * is stopped before the excess goes anywhere. Once inflateInit has succeeded, the loops leave by
 * break rather than return, so that inflateEnd releases zlib's state.
 */
#include "web/web_deflate.h"

#include <zlib.h>

#include <memory>
#include <new>

#include "base/bm_block.h"
#include "base/raise_error.h"
#include "base/t_file.h"

int DeflateToBlock(const void* bytes, uint64_t n, BmBlock* out) {
  // compressBound gives the worst-case size, so compress2 has room even for data that does not
  // shrink. compress2 then overwrites bound with the real length, and the second SetSize trims the
  // block to it.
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
    // Bytes already in out count towards the limit. With an empty out and a limit of 20000, a full
    // first chunk of 16384 passes; a full second one would make 32768, so the result is 13 and out
    // keeps the first chunk.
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

int InflateStream(TFile* in, uint64_t limit, uint64_t* too_large,
                  const std::function<int(const void*, uint64_t)>& sink) {
  constexpr uint64_t kInPiece = 65536;
  constexpr uInt kOutPiece = 65536;
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kInPiece]);
  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[kOutPiece]);
  if (!input || !output) return 5;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 5;
  uint64_t total = 0;
  bool ended = false;  // the zlib stream is complete
  int status = 0;
  for (;;) {
    uint64_t count = 0;
    status = in->Read(input.get(), kInPiece, &count);
    // Status 7 does not fail the decoding: bytes that came with it are still decoded, and a count
    // of 0 ends the loop as the end of input.
    if (status == 7) status = 0;
    if (status != 0 || count == 0) break;
    if (ended) continue;  // what follows the stream is read and dropped
    stream.next_in = input.get();
    stream.avail_in = static_cast<uInt>(count);
    // A full output piece may leave decoded bytes inside zlib: the loop
    // runs until a round leaves room in the piece.
    do {
      stream.next_out = output.get();
      stream.avail_out = kOutPiece;
      const int result = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR only means that no progress was possible. It comes up when the previous round
      // filled the piece exactly and used up the input; produced is then 0 and the next read
      // follows.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        status = RaiseError("Unable to inflate request body");
        break;
      }
      const uint64_t produced = kOutPiece - stream.avail_out;
      // total never exceeds limit, so the subtraction cannot wrap, whereas total + produced could
      // for a limit near the uint64_t maximum.
      if (produced > limit - total) {
        *too_large = total + produced;
        status = 13;
        break;
      }
      total += produced;
      if (produced != 0 && (status = sink(output.get(), produced)) != 0) break;
      ended = result == Z_STREAM_END;
    } while (!ended && stream.avail_out == 0);
    if (status != 0) break;
  }
  inflateEnd(&stream);
  if (status == 0 && !ended) status = RaiseError("Unable to inflate request body");  // cut short
  return status;
}
