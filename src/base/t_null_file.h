// TNullFile: a stream that holds nothing. Reads end at once; writes take
// every byte and discard it. One process-wide instance serves every thread
// (nothing reads its status field).
#pragma once

#include <cstdint>

#include "base/t_file.h"

class TNullFile : public TFile {
 public:
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
};

// The process-wide instance; never destroyed. Callers do not close it.
TNullFile* GetNullFile();
