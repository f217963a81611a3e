#include "storage/xm_db_spec.h"

#include "storage/xm_db_registry.h"
#include "util/file_path.h"

BmStr XmDbSpec::GetStorageDirectory(const XmDbRegistry& registry) const {
  if (!storageDir.IsEmpty()) return storageDir;
  return JoinPath(IsDataDb() ? registry.dataDir : registry.designDir, name);
}
