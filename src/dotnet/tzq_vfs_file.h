// TZQVFSFile: the stream of a file of the hosted virtual file system.
// Every operation is one call of a method of the managed file object
// ("ReadFile", "WriteFile", "GetSize", "SetSize", "SetIOPos",
// "FlushOutput", "Close"), made in the global script environment.
//
// The stream holds the managed object until Close, or until its last
// reference goes, when it closes the managed file first. One thread at a
// time, like every stream.
#pragma once

#include <cstdint>

#include "base/bm_variant.h"
#include "base/t_file.h"

class DotNetCoreObject;

class TZQVFSFile : public TFile {
 public:
  // Takes over the caller's reference of the managed file object.
  explicit TZQVFSFile(DotNetCoreObject* file) : file_(file) {}

  BmStr GetClassName() const override { return BmStr::FromText("TZQVFSFile"); }
  // Closes the managed file, then releases the caller's reference; 0.
  int Close() override;
  int FlushOutput() override;
  // "Value is not integer" when the managed size is no number.
  int GetStreamSize(uint64_t* size) override;
  int SetSize(uint64_t size) override;
  int SetIOPos(int64_t offset, int origin) override;
  // 7 with no bytes when the managed side answers none.
  int ReadRaw(void* buffer, uint64_t n, uint64_t* count) override;
  // The caller's bytes are lent for the call only, never copied or kept.
  int Write(const void* bytes, uint64_t n, uint64_t* count) override;

 protected:
  ~TZQVFSFile() override;

 private:
  [[nodiscard]] int Call(const char* method, VariantArray* args, BmVariant* result);
  // Closes the managed file and gives its object up.
  void CloseManaged();

  DotNetCoreObject* file_;  // one reference; null once closed
};
