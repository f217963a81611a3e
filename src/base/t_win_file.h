// TWinFile: a stream over an owned file descriptor.
//
// Stands in for the stream over a Windows file handle: open/read/write/
// lseek/ftruncate/fsync/close on a POSIX descriptor, with 64-bit sizes and
// offsets throughout. A write loops until every byte is written or the
// system refuses, waiting on a non-blocking descriptor that is full. Opening a path is the
// file-opening helpers' business; the stream takes a descriptor that is already open. It does not
// share modes or attributes (sharing violations, temporary-file or random-access hints).
//
// The descriptor is closed by Close or, when still open, by the destructor.
// Close always gives the descriptor back to the system (Linux frees it even
// when close reports a failure); on such a failure it answers 3 and keeps
// the object, which the caller still releases.
#pragma once

#include <cstdint>

#include "base/t_file.h"

class TWinFile : public TFile {
 public:
  explicit TWinFile(int fd) : fd_(fd) {}
  ~TWinFile() override;

  BmStr GetClassName() const override { return BmStr::FromText("TWinFile"); }
  [[nodiscard]] int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  // 6 when the disk is full, 3 for other failures, with the count written.
  [[nodiscard]] int Write(const void* bytes, uint64_t n, uint64_t* count) override;
  // The size of the whole file, not what follows the position.
  [[nodiscard]] int GetStreamSize(uint64_t* size) override;
  [[nodiscard]] int GetSize64(uint64_t* size) override;
  // Truncates or extends the file; the position moves to the new end.
  [[nodiscard]] int SetSize(uint64_t size) override;
  [[nodiscard]] int SetSize64(uint64_t size) override;
  // Origins 0 start, 1 current, 2 end; any other origin counts from the
  // start. Success clears the status field.
  [[nodiscard]] int SetIOPos(int64_t offset, int origin) override;
  // Forces the data to disk.
  [[nodiscard]] int FlushOutput() override;
  [[nodiscard]] int Close() override;

  int fd() const { return fd_; }

 private:
  int Resize(uint64_t size, bool map_seek_failure);

  int fd_;
};
