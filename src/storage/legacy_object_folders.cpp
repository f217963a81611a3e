// The move of old-style object documents with ids of 4,000,000,000 and
// more from the decimal folder form (objects/<id / 100>/<id % 100>.xml) to
// the hexadecimal one that MakeOldStyleObjectUrl names.
#include <cstring>

#include "base/owned_str_array.h"
#include "base/status_code.h"
#include "db_scheme_paths.h"
#include "storage/object_doc_url.h"
#include "storage/xm_db.h"
#include "storage/xm_db_registry.h"
#include "storage/xm_db_spec.h"
#include "util/dir_enumeration.h"
#include "util/file_access.h"
#include "util/file_path.h"
#include "util/name_value_list.h"

namespace {

constexpr uint64_t kFirstLargeId = 4000000000ULL;
constexpr uint64_t kFirstLargeFolder = 40000000ULL;

// Decimal digits only, at least one; the value wraps silently beyond 64
// bits, which no folder of the old layout reaches.
bool ParseDecimal(const BmStr& text, uint64_t* value) {
  if (text.length == 0) return false;
  uint64_t v = 0;
  for (uint64_t i = 0; i < text.length; ++i) {
    const char c = text.data[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

bool IsOldDocFileName(const BmStr& name) {
  return name.length == 6 && memcmp(name.Text() + 2, ".xml", 4) == 0 && name.data[0] >= '0' &&
         name.data[0] <= '9' && name.data[1] >= '0' && name.data[1] <= '9';
}

// The names of the entries of folder that are (or are not) folders, in
// listing order.
int ListNames(const BmStr& folder, bool folders, OwnedStrArray* names) {
  return ForEachFolderEntry(folder, [&](const BmStr&, const BmStr& name, const BmFileInfo& info) {
    return info.isDirectory == folders ? AppendStringCopy(names, name) : 0;
  });
}

}  // namespace

int XmDb::UpgradeLegacyObjectFolders() {
  if (spec == nullptr || registry == nullptr) return 0;
  const BmStr objects = JoinPath(spec->GetStorageDirectory(*registry), BmStr::FromText("objects"));
  const BmStr stat_path = JoinPath(objects, BmStr::FromText("stat"));
  NameValueList stat;
  if (stat.LoadFile(stat_path.Text(), true, false) != 0) return 0;
  int64_t next = 0;
  if (stat.GetInt("NEXT-DOC-ID", &next) != 0 || static_cast<uint64_t>(next) <= kFirstLargeId) {
    return 0;
  }
  if (MigrateLargeIdFolders() == 0) (void)RemoveFile(stat_path.Text());  // a leftover retries
  return 0;
}

int XmDb::MigrateLargeIdFolders() {
  const BmStr objects = JoinPath(spec->GetStorageDirectory(*registry), BmStr::FromText("objects"));
  OwnedStrArray folders;
  if (int status = ListNames(objects, true, &folders)) return status;
  for (uint64_t i = 0; i < folders.count; ++i) {
    uint64_t value = 0;
    if (!ParseDecimal(folders.At(i), &value) || value <= kFirstLargeFolder) continue;
    if (int status = MigrateLargeIdFolder(objects, folders.At(i))) return status;
  }
  return 0;
}

int XmDb::MigrateLargeIdFolder(const BmStr& objects_dir, const BmStr& folder_name) {
  uint64_t folder_value = 0;
  if (!ParseDecimal(folder_name, &folder_value)) return kStatusInvalidFormat;
  const BmStr folder = JoinPath(objects_dir, folder_name);
  OwnedStrArray files;
  if (int status = ListNames(folder, false, &files)) return status;
  for (uint64_t i = 0; i < files.count; ++i) {
    const BmStr& name = files.At(i);
    if (!IsOldDocFileName(name)) continue;
    const uint64_t id = folder_value * 100 +
                        static_cast<uint64_t>((name.data[0] - '0') * 10 + (name.data[1] - '0'));
    BmUrl target_url;
    MakeOldStyleObjectUrl(&target_url, this->name, static_cast<int64_t>(id));
    BmStr target;
    if (int status = target_url.ToFilePath(&target)) return status;
    const BmStr parent = GetParentDirOrEmpty(target);
    if (!IsDirectoryPath(parent.Text())) {
      if (int status = MakeDirectory(parent.Text())) return status;
    }
    if (int status = MoveFileTo(JoinPath(folder, name).Text(), target.Text())) return status;
  }
  // Other entries (large-field folders) keep the folder; RemoveFile would
  // take them with it.
  if (IsEmptyFolder(folder)) (void)RemoveFile(folder.Text());  // a leftover folder is harmless
  return 0;
}
