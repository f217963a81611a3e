/*
 * Fills a caller's fixed buffer from the front: with capacity 10 and 8 used, a 5-byte write stores
 * 2, reports 2 and answers end-of-data, while reads are refused.
 */
#include "base/t_write_buf_file.h"

#include <cstring>

#include "base/status_code.h"

int TWriteBufFile::ReadRaw(void*, uint64_t, uint64_t* count) {
  *count = 0;
  return kStatusNotSupported;
}

int TWriteBufFile::Write(const void* bytes, uint64_t n, uint64_t* count) {
  uint64_t room = capacity_ - used_;
  uint64_t take = n < room ? n : room;
  if (take != 0) memcpy(buffer_ + used_, bytes, take);
  used_ += take;
  *count = take;
  return take == n ? 0 : kStatusEndOfData;
}
