// Appending to the output block of the element writers (XML, JSON and
// exchange text).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bm_block.h"
#include "base/bm_str.h"

inline void Put(BmBlock* out, const char* bytes, uint64_t n) {
  uint64_t written = 0;
  if (n > 0) (void)out->Write(bytes, n, &written);  // the block keeps its status
}
inline void PutText(BmBlock* out, const char* text) { Put(out, text, strlen(text)); }
inline void PutStr(BmBlock* out, const BmStr& text) { Put(out, text.Text(), text.length); }
inline void PutBlock(BmBlock* out, const BmBlock& block) {
  if (block.status != 0 && out->status == 0) out->status = block.status;
  Put(out, reinterpret_cast<const char*>(block.data), block.size);
}
