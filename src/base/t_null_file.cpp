/*
 * Stands in where a stream is required but its data is not wanted.
 */
#include "base/t_null_file.h"

#include "base/status_code.h"

int TNullFile::ReadRaw(void*, uint64_t, uint64_t* count) {
  *count = 0;
  return kStatusEndOfData;
}

int TNullFile::Write(const void*, uint64_t n, uint64_t* count) {
  *count = n;
  return 0;
}

TNullFile* GetNullFile() {
  // Initialization of a static local is thread-safe, so concurrent first calls get the same
  // object.
  static TNullFile* const instance = new TNullFile();
  return instance;
}
