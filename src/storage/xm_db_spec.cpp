/*
 * Works out a database's folder, where one set in the record is used whole, without the name
 * appended, and releases the record's hook references.
 */
#include "storage/xm_db_spec.h"

#include "base/bm_object.h"
#include "documents/xm_doc.h"
#include "storage/xm_db_registry.h"
#include "util/file_path.h"

BmStr XmDbSpec::GetStorageDirectory(const XmDbRegistry& registry) const {
  if (!storageDir.IsEmpty()) return storageDir;
  return JoinPath(IsDataDb() ? registry.dataDir : registry.designDir, name);
}

XmDbSpec::~XmDbSpec() {
  if (hookObject != nullptr) hookObject->Release();
  if (hookDoc != nullptr) hookDoc->Release();
}
