// BmFilePackage: a set of named files in one byte string, the XPKG format.
//
// Format (multi-byte numbers big-endian, fields without gaps, no checksum):
//   0      4  "XPKG"
//   4      1  0x00
//   5      1  0x01
//   6      1  key length L, 1..255 (a key made here has 32 bytes)
//   7      L  the key, byte i stored XOR-ed with i
//   7+L    4  body length N
//   11+L   N  the body, XOR-ed with the key (XorBufferWithKey)
// The body: entry count (4), then per entry 0x00, the name and a zero byte,
// year (2), month, day, hour, minute, second (1 each; the flags byte with
// weekday and zone is not stored), data size S (4) and S bytes.
//
// The key scrambles the body; it travels in the package itself, so this is
// obfuscation against casual reading, not protection of any kind.
//
// Invariants of Load: every length and count is checked against the bytes
// that are actually left before anything is allocated for it, so a damaged
// or hostile package cannot force a large allocation or a read past its end;
// a failed load leaves the package as it was.
//
// No lock: a package shared by a database is only read after its load;
// scripts build a package on one thread.
#pragma once

#include <cstdint>

#include "base/bm_block.h"
#include "base/bm_object.h"
#include "base/bm_str.h"
#include "base/date_time.h"
#include "base/t_array.h"
#include "script/js_member_tables.h"

class TFile;

struct FilePackageEntry {
  BmStr name;  // compared byte for byte
  DateTime date;
  BmBlock* data = nullptr;  // owned
};

class BmFilePackage : public BmObject {
 public:
  static constexpr uint32_t kOwnKeyLength = 32;

  BmStr key;  // empty until the first write or a load
  TArray<FilePackageEntry*> entries;

  static JsMethodTable methods;

  // A new, empty package with one reference; null when memory runs out.
  static BmFilePackage* New();

  BmStr GetClassName() const override;
  [[nodiscard]] int CallMethod(uint64_t atom, VariantArray* args, JsEnvironment* env,
                               const JsSourcePos& position, BmVariant* result) override;
  bool HasMember(uint64_t atom, bool* is_method) override;

  // Reads a whole package from the stream's position and, on success,
  // replaces the key and the entries with the loaded ones. 13 for a wrong
  // header, a key length of 0, a length or count beyond the data or an
  // entry that does not start with 0x00; 7 when the stream ends inside the
  // header; 5 when memory runs out.
  [[nodiscard]] int Load(TFile* stream);
  // Writes the package (making its key first when it has none); errors
  // are recorded in the stream's status.
  void Write(TFile* stream);

  // The first entry of that name, or null.
  FilePackageEntry* FindEntry(const BmStr& name) const;
  // A new reader (the caller's) over a private copy of the first entry of
  // that name, which outlives the package; 4 when there is none, 5 when
  // memory runs out.
  [[nodiscard]] int OpenEntry(const BmStr& name, TFile** out) const;
  // Appends an empty entry (borrowed from the package); 5 when memory runs out.
  [[nodiscard]] int AddEntry(FilePackageEntry** out);

 protected:
  ~BmFilePackage() override;
};

// Fills the member table once and binds the function "FilePackage" in the
// Global environment. 0 or 5.
[[nodiscard]] int RegisterFilePackageClass();
