// Pieces shared by the print form tests: a form text around a body, and a
// block that cannot grow past a given size.
#pragma once

#include <cstdint>
#include <string>

#include "base/bm_block.h"

inline std::string Form(const std::string& body, const std::string& root_attrs = "") {
  return "<QARSO-PRINT" + root_attrs + ">" + body + "</QARSO-PRINT>";
}

class FullBlock : public BmBlock {
 public:
  explicit FullBlock(uint64_t room) : room_(room) {}
  int Write(const void* bytes, uint64_t n, uint64_t* count) override {
    if (size + n > room_) return 5;
    return BmBlock::Write(bytes, n, count);
  }

 private:
  uint64_t room_;
};
