// Decoding tables of the single-byte code pages the server understands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct SingleByteCodePage {
  uint32_t code_page;
  const char16_t* to_unicode;  // 256 units; U+FFFD for an undefined byte
};

extern const SingleByteCodePage kSingleByteCodePages[];
extern const size_t kSingleByteCodePageCount;

}  // namespace platform
