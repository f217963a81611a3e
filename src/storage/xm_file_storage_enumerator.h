// XmFileStorageEnumerator: the ids of one object type's documents in the
// file provider's folders (xm_file_storage_provider.h), for rebuilds.
//
// Position 0 (re)reads the type folder; later calls pass back each next
// position. Integer ids come in ascending order: the 14-digit hex folders
// sorted, then each folder's "NN.xml" files sorted as it is reached; text
// ids come in listing order. 0 with a value, 4 at the end, or a listing
// failure. A snapshot: folders are read when reached. One thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bm_object.h"
#include "base/owned_str_array.h"

class XmDb;
struct ObjectTypeEntry;

class XmFileStorageEnumerator : public BmObject {
 public:
  // db and type are borrowed for the enumerator's life.
  XmFileStorageEnumerator(XmDb* db, ObjectTypeEntry* type);

  bool IsArray() override { return true; }
  [[nodiscard]] int GetNext(uint64_t position, BmVariant* out, uint64_t* next) override;

 private:
  [[nodiscard]] int Open();
  [[nodiscard]] int LoadFolder(uint64_t folder_value);

  XmDb* db_;
  ObjectTypeEntry* type_;
  bool textIds_;
  BmStr typeFolder_;
  std::vector<uint64_t> folderValues_;
  std::vector<uint64_t> lowBytes_;
  int64_t folderIndex_ = -1;
  uint64_t lowPosition_ = 0;
  OwnedStrArray textIdList_;
};
