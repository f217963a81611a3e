// Appending to the output block of the HTML routines: a failed write is
// recorded in the block's status (the first failure stays) and the routine
// goes on, so that callers check the block once at the end.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bm_block.h"
#include "base/bm_str.h"

inline void PutBytes(BmBlock* block, const char* bytes, uint64_t n) {
  uint64_t count = 0;
  if (n == 0) return;
  if (int status = block->Write(bytes, n, &count); status != 0 && block->status == 0) {
    block->status = status;
  }
}

inline void PutText(BmBlock* block, const char* text) { PutBytes(block, text, strlen(text)); }

inline void PutStr(BmBlock* block, const BmStr& text) { PutBytes(block, text.Text(), text.length); }

// Appends the zero-terminated text with each byte for which replacement(p)
// answers a text written as that text instead ("" drops the byte); nullptr
// keeps the byte.
template <typename Replacement>
void PutReplaced(BmBlock* block, const char* text, Replacement replacement) {
  const char* run = text;
  const char* p = text;
  for (; *p != 0; ++p) {
    const char* with = replacement(p);
    if (with == nullptr) continue;
    PutBytes(block, run, static_cast<uint64_t>(p - run));
    PutText(block, with);
    run = p + 1;
  }
  PutBytes(block, run, static_cast<uint64_t>(p - run));
}
