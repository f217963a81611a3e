/*
 * Lists the ids of a type's stored objects from file names alone, without opening the files. Text
 * ids are whole names in the type's folder; integer ids are split between a subfolder of 14 hex
 * digits and a file of two. Position 0 scans the type's folder anew, and later calls go on from
 * there, loading one subfolder at a time.
 */
#include "storage/xm_file_storage_enumerator.h"

#include <algorithm>

#include "base/name_atom_table.h"
#include "base/number_text.h"
#include "base/status_code.h"
#include "db_scheme_paths.h"
#include "storage/object_names.h"
#include "storage/xm_db.h"
#include "storage/xm_file_storage_provider.h"
#include "util/dir_enumeration.h"
#include "util/file_path.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Leaves *value untouched on a bad digit. More than 16 digits would shift the first ones out.
bool ParseHex(const char* text, uint64_t n, uint64_t* value) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

// visit(name, is_folder) for each entry of folder in listing order.
template <typename Visit>
int ListFolder(const BmStr& folder, Visit visit) {
  return ForEachFolderEntry(folder, [&](const BmStr&, const BmStr& name, const BmFileInfo& info) {
    return visit(name, info.isDirectory);
  });
}

}  // namespace

XmFileStorageEnumerator::XmFileStorageEnumerator(XmDb* db, ObjectTypeEntry* type)
    : db_(db), type_(type), textIds_(ObjectTypeHasStringIds(*type)) {}

int XmFileStorageEnumerator::Open() {
  folderValues_.clear();
  lowBytes_.clear();
  FreeStrArray(&textIdList_);
  folderIndex_ = -1;
  lowPosition_ = 0;
  typeFolder_ =
      XmFileStorageProvider::TypeFolder(db_->name, MemberNameTable().GetName(type_->name));
  return ListFolder(typeFolder_, [this](const BmStr& name, bool is_folder) {
    if (textIds_) {
      // The length test leaves at least one character for the id, so a file named just ".xml" is
      // passed over.
      if (is_folder || name.length <= 4 || !name.EndsWith(".xml")) return 0;
      BmStr id;
      (void)id.AssignBytes(name.Text(), name.length - 4);
      return AppendStringCopy(&textIdList_, id);
    }
    uint64_t value = 0;
    if (is_folder && name.length == 14 && ParseHex(name.Text(), 14, &value)) {
      folderValues_.push_back(value);
    }
    return 0;
  });
}

int XmFileStorageEnumerator::LoadFolder(uint64_t folder_value) {
  lowBytes_.clear();
  lowPosition_ = 0;
  const BmStr hex = FormatHex64(folder_value);
  BmStr name;
  (void)name.AssignBytes(hex.Text() + 2, 14);
  const int status = ListFolder(JoinPath(typeFolder_, name), [this](const BmStr& file,
                                                                    bool is_folder) {
    uint64_t low = 0;
    if (!is_folder && file.length == 6 && file.EndsWith(".xml") && ParseHex(file.Text(), 2, &low)) {
      lowBytes_.push_back(low);
    }
    return 0;
  });
  std::sort(lowBytes_.begin(), lowBytes_.end());
  return status;
}

int XmFileStorageEnumerator::GetNext(uint64_t position, BmVariant* out, uint64_t* next) {
  if (position == 0) {
    if (int status = Open()) return status;
    std::sort(folderValues_.begin(), folderValues_.end());
  }
  // For text ids position is a real index, in listing order. Integer ids ignore any position but 0
  // and follow the stored cursor, so they must be asked for in sequence.
  if (textIds_) {
    if (position >= textIdList_.count) return kStatusNotFound;
    out->SetString(textIdList_.At(position));
    *next = position + 1;
    return 0;
  }
  // A loop, as a subfolder may hold no matching file; such folders are skipped.
  while (lowPosition_ >= lowBytes_.size()) {
    if (++folderIndex_ >= static_cast<int64_t>(folderValues_.size())) return kStatusNotFound;
    if (int status = LoadFolder(folderValues_[folderIndex_])) return status;
  }
  // Folder 00000000000001 with file 0A.xml gives 1 * 256 + 10 = 266. Both parts are sorted, so ids
  // rise within and across folders.
  out->SetInteger(
      static_cast<int64_t>(folderValues_[folderIndex_] * 256 + lowBytes_[lowPosition_++]));
  *next = position + 1;
  return 0;
}
